#pragma once

#include "metrics/records.h"

namespace metrics {

// The numbers the collectors keep their counters under in CounterRates and
// CounterTotals, beside the name of the CPU, disk or interface counted. All
// of them are in this one enumeration, each numbered one past the one before,
// so no two share a number: a CPU, a disk and an interface that go by the
// same name keep their counters apart.
enum CounterKey : int
{
    // A CPU's ticks in each mode, in CpuMode's order.
    kCpuModeTicksFirst = 1,
    kCpuModeTicksLast = kCpuModeTicksFirst + kCpuModes - 1,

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

// The number a CPU mode's ticks are kept under.
constexpr CounterKey cpuModeKey(CpuMode mode)
{
    return CounterKey(kCpuModeTicksFirst + int(mode));
}

} // namespace metrics
