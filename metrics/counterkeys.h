#pragma once

#include "metrics/records.h"

namespace metrics {

// The numbers the collectors keep their counters under in CounterRates and
// CounterTotals, beside the name of the CPU, disk or interface counted, so
// that a CPU, a disk and an interface that go by the same name keep their
// counters apart. Those tables take nothing else; no two keys may share a
// number, which counterKeysAreDistinct() below has the compiler check.
enum CounterKey : int
{
    // A CPU's ticks in each mode, in CpuMode's order.
    kCpuUserTicks = 1,
    kCpuNiceTicks,
    kCpuSystemTicks,
    kCpuIdleTicks,
    kCpuIowaitTicks,
    kCpuIrqTicks,
    kCpuSoftirqTicks,
    kCpuStealTicks,

    // A disk's rates.
    kDiskReadRate,
    kDiskWriteRate,
    kDiskBusyRate,
    // A disk's totals, as its system counts them.
    kDiskReadTotal,
    kDiskWrittenTotal,
    kDiskReadsTotal,
    kDiskWritesTotal,
    kDiskIoTimeTotal,
    kDiskReadTimeTotal,
    kDiskWriteTimeTotal,

    // An interface's rates.
    kNetReceivedRate,
    kNetSentRate,
    // An interface's totals.
    kNetRxBytesTotal,
    kNetRxPacketsTotal,
    kNetRxErrsTotal,
    kNetRxDropTotal,
    kNetTxBytesTotal,
    kNetTxPacketsTotal,
    kNetTxErrsTotal,
    kNetTxDropTotal,
};

static_assert(kCpuStealTicks - kCpuUserTicks + 1 == kCpuModes, "a key for each CPU mode");

// Every key as a case of one switch: two keys of one number are two equal
// case labels, which does not compile, and a key left out here is a -Wswitch
// warning.
constexpr bool counterKeysAreDistinct(CounterKey key)
{
    switch (key) {
    case kCpuUserTicks:
    case kCpuNiceTicks:
    case kCpuSystemTicks:
    case kCpuIdleTicks:
    case kCpuIowaitTicks:
    case kCpuIrqTicks:
    case kCpuSoftirqTicks:
    case kCpuStealTicks:
    case kDiskReadRate:
    case kDiskWriteRate:
    case kDiskBusyRate:
    case kDiskReadTotal:
    case kDiskWrittenTotal:
    case kDiskReadsTotal:
    case kDiskWritesTotal:
    case kDiskIoTimeTotal:
    case kDiskReadTimeTotal:
    case kDiskWriteTimeTotal:
    case kNetReceivedRate:
    case kNetSentRate:
    case kNetRxBytesTotal:
    case kNetRxPacketsTotal:
    case kNetRxErrsTotal:
    case kNetRxDropTotal:
    case kNetTxBytesTotal:
    case kNetTxPacketsTotal:
    case kNetTxErrsTotal:
    case kNetTxDropTotal:
        return true;
    }
    return false;
}
static_assert(counterKeysAreDistinct(kCpuUserTicks));

// The number a CPU mode's ticks are kept under.
constexpr CounterKey cpuModeKey(CpuMode mode)
{
    return CounterKey(kCpuUserTicks + int(mode));
}

} // namespace metrics
