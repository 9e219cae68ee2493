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
};

} // namespace metrics
