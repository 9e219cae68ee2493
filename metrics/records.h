#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// Plain values that carry one host description and one sample from the
// collector to the outputs. A reading that is not available is an empty
// optional, never a magic number.
namespace metrics {

enum class GpuVendor : std::int32_t
{
    Unknown = 0,
    Nvidia = 1,
    Amd = 2,
    Intel = 3,
    Apple = 4,
};

// "nvidia", "amd", "intel", "apple"; "unknown" for 0 and any other stored value.
QString gpuVendorName(GpuVendor vendor);

struct GpuSample
{
    int index = 0;
    QString name;
    GpuVendor vendor = GpuVendor::Unknown;
    bool integrated = false;
    std::optional<double> utilPct;
    std::optional<quint64> memTotalBytes;
    std::optional<quint64> memUsedBytes;
    std::optional<double> tempC;
    std::optional<double> powerW;
};

struct HostInfo
{
    QString host;
    QString os;
    QString kernel;
    QString arch;
    QString cpuModel;
    int logicalCores = 0;
    std::optional<quint64> memoryTotalBytes;
    QList<GpuSample> gpus;
};

struct CoreSample
{
    int id = 0;
    std::optional<double> pct;
    std::optional<double> mhz;
};

// 1-, 5- and 15-minute load averages, present or absent together.
using LoadAverages = std::array<double, 3>;

struct CpuSample
{
    std::optional<double> totalPct;
    std::optional<double> tempC;
    std::optional<LoadAverages> loadAvg;
    QList<CoreSample> cores;
};

struct MemorySample
{
    std::optional<quint64> totalBytes;
    std::optional<quint64> usedBytes;
    std::optional<quint64> availableBytes;
    std::optional<quint64> swapTotalBytes;
    std::optional<quint64> swapUsedBytes;
};

struct VolumeSample
{
    QString mount;
    QString device;
    QString fs;
    quint64 totalBytes = 0;
    quint64 usedBytes = 0;
};

struct DiskSample
{
    QString name;
    std::optional<double> readBytesPerS;
    std::optional<double> writeBytesPerS;
    std::optional<double> busyPct;
};

struct NetSample
{
    QString name;
    std::optional<double> rxBytesPerS;
    std::optional<double> txBytesPerS;
};

struct SystemSample
{
    std::optional<quint64> uptimeS;
    std::optional<quint64> processes;
};

struct FanSample
{
    QString name;
    std::optional<double> rpm;
    std::optional<double> minRpm;
    std::optional<double> maxRpm;
};

enum class BatteryState : std::int32_t
{
    Unknown = 0,
    Charging = 1,
    Discharging = 2,
    Full = 3,
    NotCharging = 4,
};

// "charging", "discharging", "full", "not_charging"; empty for Unknown.
QString batteryStateName(BatteryState state);

struct BatterySample
{
    QString name;
    std::optional<double> chargePct;
    BatteryState state = BatteryState::Unknown;
    // Flowing in while charging, out while discharging; never negative.
    std::optional<double> powerW;
    std::optional<quint64> timeToEmptyS;
    std::optional<quint64> timeToFullS;
    std::optional<quint64> cycles;
    // The capacity it holds now as a share of what it was made to hold.
    std::optional<double> healthPct;
};

// One temperature sensor, named as a person knows it ("k10temp Tctl").
struct TemperatureSample
{
    QString name;
    std::optional<double> tempC;
};

struct PowerSample
{
    // Whether the machine runs on mains power; none where it has no mains
    // supply it can tell about (a server, a desktop).
    std::optional<bool> onMains;
    std::optional<double> cpuPackageW;
    std::optional<double> systemW;
};

struct Sample
{
    QDateTime timestamp;
    quint64 seq = 0;
    CpuSample cpu;
    MemorySample memory;
    QList<GpuSample> gpus;
    QList<VolumeSample> volumes;
    QList<DiskSample> devices;
    QList<NetSample> network;
    SystemSample system;
    QList<FanSample> fans;
    QList<BatterySample> batteries;
    QList<TemperatureSample> temperatures; // in a stable order
    PowerSample power;
};

} // namespace metrics
