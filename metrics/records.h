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

// The modes a CPU's time is counted in, as the kernel names them.
enum class CpuMode : int
{
    User,
    Nice,
    System,
    Idle,
    Iowait,
    Irq,
    Softirq,
    Steal,
};
inline constexpr int kCpuModes = 8;

// "user", "nice", ... as the kernel names the mode.
const char* cpuModeName(CpuMode mode);

// Seconds a CPU has spent in each mode since the host started, never going
// down while the CPU stays online; a mode the system does not count is empty.
using CpuModeSeconds = std::array<std::optional<double>, kCpuModes>;

struct CoreSample
{
    int id = 0;
    std::optional<double> pct;
    std::optional<double> mhz;
    CpuModeSeconds seconds = {};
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
    std::optional<quint64> availableBytes = {};
    std::optional<quint64> swapTotalBytes;
    std::optional<quint64> swapUsedBytes;
    // The parts, where the system tells them.
    std::optional<quint64> freeBytes = {};
    std::optional<quint64> cachedBytes = {};
    std::optional<quint64> buffersBytes = {};
};

struct VolumeSample
{
    QString mount;
    QString device;
    QString fs;
    quint64 totalBytes = 0;
    quint64 usedBytes = 0;                      // size less all free blocks
    std::optional<quint64> availableBytes = {}; // what an ordinary user can still write
    std::optional<quint64> files = {};          // file nodes, where the file system counts them
    std::optional<quint64> filesFree = {};
};

struct DiskSample
{
    QString name;
    std::optional<double> readBytesPerS;
    std::optional<double> writeBytesPerS;
    std::optional<double> busyPct;
    // Since the disk appeared, never going down while it stays.
    std::optional<quint64> readBytesTotal = {};
    std::optional<quint64> writtenBytesTotal = {};
    std::optional<quint64> readsCompletedTotal = {};
    std::optional<quint64> writesCompletedTotal = {};
    std::optional<double> ioTimeSecondsTotal = {};
    std::optional<double> readTimeSecondsTotal = {};
    std::optional<double> writeTimeSecondsTotal = {};
};

struct NetSample
{
    QString name;
    std::optional<double> rxBytesPerS;
    std::optional<double> txBytesPerS;
    // Since the interface appeared, never going down while it stays.
    std::optional<quint64> rxBytesTotal = {};
    std::optional<quint64> rxPacketsTotal = {};
    std::optional<quint64> rxErrsTotal = {};
    std::optional<quint64> rxDropTotal = {};
    std::optional<quint64> txBytesTotal = {};
    std::optional<quint64> txPacketsTotal = {};
    std::optional<quint64> txErrsTotal = {};
    std::optional<quint64> txDropTotal = {};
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
    // Whether the chip raises its alarm for this fan; none where it has no
    // alarm file.
    std::optional<bool> alarm;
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
    // Whether the chip raises its alarm for this sensor; none where it has
    // no alarm file.
    std::optional<bool> alarm;
};

// What an electrical sensor of a chip measures.
enum class ElectricalKind : std::int32_t
{
    Voltage = 0, // volts
    Current = 1, // amperes
    Power = 2,   // watts
    Energy = 3,  // joules, a counter that only rises
};

// "voltage", "current", "power", "energy"; empty for any other stored value.
QString electricalKindName(ElectricalKind kind);

// One voltage, current, power or energy input of a chip, named as the
// temperature sensors are ("nct6798 Vcore"), in its kind's unit.
struct ElectricalSample
{
    QString name;
    ElectricalKind kind = ElectricalKind::Voltage;
    std::optional<double> value;
    std::optional<bool> alarm;
};

struct PowerSample
{
    // Whether the machine runs on mains power; none where it has no mains
    // supply it can tell about (a server, a desktop).
    std::optional<bool> onMains;
    std::optional<double> cpuPackageW;
    std::optional<double> systemW;
};

// What a control group's path shows it to be.
enum class GroupKind : std::int32_t
{
    Group = 0, // none of the others
    Slice = 1,
    Service = 2,
    Scope = 3,
    Container = 4,
    Pod = 5,
};

// "group", "slice", "service", "scope", "container", "pod".
QString groupKindName(GroupKind kind);

// The time a group's tasks waited for a resource (some of them) or all
// stalled on it (full), from its pressure files, in seconds since it began.
struct GroupPressure
{
    std::optional<double> cpuWaitingS, cpuStalledS;
    std::optional<double> memoryWaitingS, memoryStalledS;
    std::optional<double> ioWaitingS, ioStalledS;
};

// One control group, from its own files. A figure its controllers do not
// give is empty.
struct GroupSample
{
    // Its path below the hierarchy's root: "system.slice/nginx.service".
    QString name;
    GroupKind kind = GroupKind::Group;
    // For a container: "podman", "docker", "containerd", "cri-o", and its
    // id's first 12 characters; empty otherwise.
    QString runtime;
    QString containerId;
    // A share of the whole machine, as CpuSample::totalPct is.
    std::optional<double> cpuPct;
    std::optional<double> cpuSeconds, userSeconds, systemSeconds; // since it began
    std::optional<quint64> throttledPeriods;
    std::optional<double> throttledSeconds;
    std::optional<quint64> memoryBytes;
    std::optional<quint64> memoryMaxBytes; // empty for no limit
    std::optional<quint64> memoryAnonBytes, memoryFileBytes;
    std::optional<double> readBytesPerS, writeBytesPerS;
    std::optional<quint64> readBytes, writtenBytes, readOps, writeOps; // since it began
    GroupPressure pressure;
    std::optional<quint64> processes; // pids.current: its tasks
};

// One of the processes using most CPU or memory.
struct ProcessSample
{
    qint64 pid = 0;
    QString name;
    QString user;
    std::optional<double> cpuPct;       // a share of the whole machine
    std::optional<quint64> memoryBytes; // resident
    QString group;                      // as GroupSample::name; empty when unknown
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
    QList<ElectricalSample> electrical;    // in a stable order
    PowerSample power;
    QList<GroupSample> groups;         // sorted by name
    QList<ProcessSample> topProcesses; // busiest first
};

} // namespace metrics
