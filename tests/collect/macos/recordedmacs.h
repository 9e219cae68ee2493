#pragma once

#include "collect/macos/standin/recordedmac.h"

#include <QTest>

// The Macs the collector tests run against. Every figure differs from the
// others, so that a swapped field shows.
namespace recorded {

using collect::darwin::standin::RecordedMac;

// A four-core Apple M2 laptop: "ACC MTR" and "GPU MTR" sensors, an Apple
// GPU without "model", disks disk0 and disk4, en0 and en7 with traffic and
// every interface that is left out. Its processes, with CPU times in mach
// units of 125/3 ns: kernel_task (0), launchd (1), WindowServer (148, of
// _windowserver), Safari (812) and its web content (913, whose own name is
// longer than its executable's) of ana, mds_stores (1044), node (3001, of
// user 502, who has no directory entry), and xpcproxy (2210), listed but
// gone when asked.
struct AppleSiliconLaptop
{
    explicit AppleSiliconLaptop(RecordedMac& mac);
    // The counters 0.5 s later; the processes used node 100 % of a CPU,
    // the web content 50 %, Safari 20 %, kernel_task 10 %, WindowServer 5 %,
    // mds_stores 1 % and launchd none: shares of the machine a quarter of that.
    void advance();

    RecordedMac& mac;
    int disk0 = -1;
    int disk4 = -1;
    int disk4Media = -1;
};

// A two-core Intel Mac: no HID CPU sensor, an SMC where "TC0P" is missing
// and "TC0D" answers, an Intel integrated and an AMD discrete GPU. Its
// processes, with CPU times in nanoseconds: launchd (1), kernel_task (0)
// and Xcode (640, of ben).
struct IntelMac
{
    explicit IntelMac(RecordedMac& mac);

    RecordedMac& mac;
};

// Macs as the hardware readings see them: only their SMC, HID temperature
// services and smart battery.
enum class HardwareMac
{
    FanlessLaptop, // Apple silicon without fans, on battery
    TwoFanLaptop,  // Apple silicon with two fans, charging
    Desktop,       // Apple silicon with one fan and no battery
    IntelLaptop,   // no HID sensors, an SMC of fpe2 fans and sp96 power, a full battery
};
void recordHardware(RecordedMac& mac, HardwareMac which);

// One process of the recorded Macs; CPU times in milliseconds, each made
// mach units at unitsPerMs.
collect::darwin::standin::Process process(qint32 pid, quint32 uid, const QByteArray& comm,
                                          quint64 startSec, quint64 userMs, quint64 systemMs,
                                          quint64 residentBytes, quint64 unitsPerMs);

// The interfaces of the laptop, with en0's and en7's counters.
QList<collect::darwin::standin::Interface> laptopInterfaces(quint64 en0Rx, quint64 en0Tx,
                                                            quint64 en7Tx);

// What is left unreleased or was misused, for a failure message.
QByteArray uncleanReport(const RecordedMac& mac);

} // namespace recorded

// Every test ends with nothing left unreleased and nothing misused.
#define VERIFY_CLEAN(mac)                                                                          \
    QVERIFY2((mac).leaks().isEmpty() && (mac).faults().isEmpty(),                                  \
             recorded::uncleanReport(mac).constData())
