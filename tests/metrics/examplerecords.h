#pragma once

#include "metrics/records.h"

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <ctime>

// One made-up Mac, described once and sampled once, shared by the JSON and
// console tests. A few readings carry more digits than the outputs show, so
// the rounding of each output is exercised on the way.
namespace examples {

inline metrics::GpuSample appleGpu()
{
    metrics::GpuSample gpu;
    gpu.index = 0;
    gpu.name = QStringLiteral("Apple M1");
    gpu.vendor = metrics::GpuVendor::Apple;
    gpu.integrated = true;
    return gpu;
}

inline metrics::HostInfo host()
{
    metrics::HostInfo info;
    info.host = QStringLiteral("studio-3");
    info.os = QStringLiteral("macOS Sonoma (14.4)");
    info.kernel = QStringLiteral("23.4.0");
    info.arch = QStringLiteral("arm64");
    info.cpuModel = QStringLiteral("Apple M1");
    info.logicalCores = 8;
    info.memoryTotalBytes = 17179869184ull;
    // The readings of the first GPU query stay in the record; the hello
    // message and the header must leave them out.
    metrics::GpuSample gpu = appleGpu();
    gpu.utilPct = 3.0;
    gpu.memUsedBytes = 1024;
    gpu.tempC = 40.0;
    gpu.powerW = 1.5;
    info.gpus.append(gpu);
    return info;
}

// 2025-03-14 09:26:53.589 UTC, held as local time like a collected record.
inline QDateTime timestamp()
{
    return QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53, 589), QTimeZone::utc()).toLocalTime();
}

inline metrics::Sample sample()
{
    metrics::Sample s;
    s.timestamp = timestamp();
    s.seq = 42;

    s.cpu.totalPct = 4.8;
    s.cpu.tempC = 48.27;
    s.cpu.loadAvg = metrics::LoadAverages{1.524, 1.6069, 1.7};
    const double cores[] = {12.46, 3.1, 0.0, 10.0, 2.0, 1.0, 0.5, 7.3};
    for (int i = 0; i < 8; ++i) {
        metrics::CoreSample core;
        core.id = i;
        core.pct = cores[i];
        // A Mac counts four modes; two cores are enough to show them.
        if (i < 2) {
            core.seconds[size_t(metrics::CpuMode::User)] = 81234.56 + i;
            core.seconds[size_t(metrics::CpuMode::Nice)] = 0.0;
            core.seconds[size_t(metrics::CpuMode::System)] = 40321.1 + i;
            core.seconds[size_t(metrics::CpuMode::Idle)] = 234965.34 + i;
        }
        s.cpu.cores.append(core);
    }

    s.memory.totalBytes = 17179869184ull;
    s.memory.usedBytes = 12137577267ull;
    s.memory.availableBytes = 5042292917ull;
    s.memory.swapTotalBytes = 2147483648ull;
    s.memory.swapUsedBytes = 612368384ull;
    s.memory.freeBytes = 215351296ull;

    metrics::GpuSample gpu = appleGpu();
    gpu.utilPct = 6.24;
    gpu.memUsedBytes = 1073741824ull;
    gpu.tempC = 45.0;
    s.gpus.append(gpu);

    metrics::VolumeSample volume;
    volume.mount = QStringLiteral("/");
    volume.device = QStringLiteral("/dev/disk3s1s1");
    volume.fs = QStringLiteral("apfs");
    volume.totalBytes = 494384795648ull;
    volume.usedBytes = 115686041600ull;
    volume.availableBytes = 378698754048ull;
    s.volumes.append(volume);

    metrics::DiskSample disk;
    disk.name = QStringLiteral("disk0");
    disk.readBytesPerS = 20480.0;
    disk.writeBytesPerS = 1536000.4;
    disk.readBytesTotal = 912345678848ull;
    disk.writtenBytesTotal = 1234567890944ull;
    disk.readsCompletedTotal = 51234567ull;
    disk.writesCompletedTotal = 40123456ull;
    disk.readTimeSecondsTotal = 8123.456789;
    disk.writeTimeSecondsTotal = 6012.5;
    s.devices.append(disk);

    metrics::NetSample en0;
    en0.name = QStringLiteral("en0");
    en0.rxBytesPerS = 5230.2;
    en0.txBytesPerS = 812.0;
    en0.rxBytesTotal = 98765432109ull;
    en0.rxPacketsTotal = 87654321ull;
    en0.rxErrsTotal = 0;
    en0.rxDropTotal = 12;
    en0.txBytesTotal = 12345678901ull;
    en0.txPacketsTotal = 23456789ull;
    en0.txErrsTotal = 3;
    s.network.append(en0);
    metrics::NetSample en1;
    en1.name = QStringLiteral("en1");
    s.network.append(en1);

    s.system.uptimeS = 356521;
    s.system.processes = 612;
    return s;
}

// Sets TZ for the lifetime of the object and restores what was there.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* tz)
        : had(qEnvironmentVariableIsSet("TZ")), old(qgetenv("TZ"))
    {
        qputenv("TZ", tz);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (had)
            qputenv("TZ", old);
        else
            qunsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool had;
    QByteArray old;
};

// The fans, batteries, sensors, electrical inputs and power of a laptop,
// added to a sample: a fan without limits, one without a reading that
// raises its alarm, a battery in each state form, a sensor without a
// reading, two sensors of one name, sensors with and without an alarm, an
// input of each kind, one without a reading, and two of one name and
// different kinds.
inline void addHardware(metrics::Sample& s)
{
    s.fans = {{QStringLiteral("thinkpad fan1"), 2900.4, 300.0, 5200.0, false},
              {QStringLiteral("nct6798 fan2"), std::nullopt, std::nullopt, std::nullopt, true}};
    metrics::BatterySample battery;
    battery.name = QStringLiteral("BAT0");
    battery.chargePct = 81.25;
    battery.state = metrics::BatteryState::Discharging;
    battery.powerW = 8.14;
    battery.timeToEmptyS = 18000;
    battery.cycles = 212;
    battery.healthPct = 87.719;
    metrics::BatterySample spare;
    spare.name = QStringLiteral("BAT1");
    spare.state = metrics::BatteryState::NotCharging;
    s.batteries = {battery, spare};
    s.temperatures = {{QStringLiteral("k10temp Tctl"), 61.5, std::nullopt},
                      {QStringLiteral("nvme Composite"), 38.85, true},
                      {QStringLiteral("nvme Composite 2"), std::nullopt, false}};
    using metrics::ElectricalKind;
    s.electrical = {
        {QStringLiteral("nct6798 Vcore"), ElectricalKind::Voltage, 1.1844, false},
        {QStringLiteral("nct6798 +12V"), ElectricalKind::Voltage, 11.9, true},
        {QStringLiteral("nct6798 Vbat"), ElectricalKind::Voltage, std::nullopt, std::nullopt},
        {QStringLiteral("ina3221 CH1"), ElectricalKind::Voltage, 5.02, std::nullopt},
        {QStringLiteral("ina3221 CH1"), ElectricalKind::Current, 0.4567, false},
        {QStringLiteral("amdgpu PPT"), ElectricalKind::Power, 35.25, std::nullopt},
        {QStringLiteral("amdgpu energy1"), ElectricalKind::Energy, 123456.7891, std::nullopt}};
    s.power.onMains = false;
    s.power.cpuPackageW = 12.345;
}

// Who uses the machine: a slice and its service with every figure, a
// container whose controllers give only CPU, a group not read yet; three
// processes, one in no group and one whose name holds an escape.
inline void addUsage(metrics::Sample& s)
{
    metrics::GroupSample slice;
    slice.name = QStringLiteral("system.slice");
    slice.kind = metrics::GroupKind::Slice;
    slice.cpuPct = 6.44;
    slice.cpuSeconds = 912.5;
    slice.memoryBytes = 192114688;
    slice.processes = 38;
    metrics::GroupSample nginx;
    nginx.name = QStringLiteral("system.slice/nginx.service");
    nginx.kind = metrics::GroupKind::Service;
    nginx.cpuPct = 6.25;
    nginx.cpuSeconds = 801.25;
    nginx.userSeconds = 700.5;
    nginx.systemSeconds = 100.75;
    nginx.throttledPeriods = 3;
    nginx.throttledSeconds = 0.0045;
    nginx.memoryBytes = 58720256;
    nginx.memoryMaxBytes = 268435456;
    nginx.memoryAnonBytes = 20480000;
    nginx.memoryFileBytes = 36864000;
    nginx.readBytesPerS = 2048.4;
    nginx.writeBytesPerS = 40960.0;
    nginx.readBytes = 90112;
    nginx.writtenBytes = 4096000;
    nginx.readOps = 22;
    nginx.writeOps = 1000;
    nginx.pressure.cpuWaitingS = 1.5;
    nginx.pressure.ioStalledS = 0.25;
    nginx.processes = 5;
    metrics::GroupSample container;
    container.name = QStringLiteral("machine.slice/libpod-3f2a9c81d04b5e6f.scope");
    container.kind = metrics::GroupKind::Container;
    container.runtime = QStringLiteral("podman");
    container.containerId = QStringLiteral("3f2a9c81d04b");
    container.cpuPct = 12.5;
    container.cpuSeconds = 44.0;
    metrics::GroupSample fresh;
    fresh.name = QStringLiteral("user.slice");
    fresh.kind = metrics::GroupKind::Slice;
    fresh.cpuSeconds = 3.0;
    s.groups = {container, slice, nginx, fresh};
    std::sort(s.groups.begin(), s.groups.end(),
              [](const metrics::GroupSample& a, const metrics::GroupSample& b) {
                  return a.name < b.name;
              });

    metrics::ProcessSample worker;
    worker.pid = 812;
    worker.name = QStringLiteral("nginx");
    worker.user = QStringLiteral("www-data");
    worker.cpuPct = 6.1;
    worker.memoryBytes = 12582912;
    worker.group = nginx.name;
    metrics::ProcessSample odd;
    odd.pid = 4242;
    odd.name = QStringLiteral("evil\x1b[2J");
    odd.user = QStringLiteral("1001");
    odd.cpuPct = 0.05;
    odd.memoryBytes = 1048576;
    metrics::ProcessSample big;
    big.pid = 1;
    big.name = QStringLiteral("systemd");
    big.user = QStringLiteral("root");
    big.memoryBytes = 536870912;
    big.group = QStringLiteral("init.scope");
    s.topProcesses = {worker, odd, big};
}

// POSIX form: one hour ahead of UTC all year, with no tz database needed.
constexpr const char* kOneHourAhead = "XXX-1";

} // namespace examples
