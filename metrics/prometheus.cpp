#include "metrics/prometheus.h"

#include <QLocale>
#include <QSet>

#include <cmath>
#include <initializer_list>
#include <utility>

namespace metrics::prometheus {

namespace {

using Label = std::pair<const char*, QString>;

// Ratios keep six decimals: finer than any reading is, and 4.8 % reads
// 0.048 rather than 0.047999999999999994.
std::optional<double> ratio(const std::optional<double>& pct)
{
    if (!pct || !std::isfinite(*pct))
        return std::nullopt;
    return std::round(*pct * 1e4) / 1e6;
}

// Writes families one after the other. A family's HELP and TYPE lines come
// out with its first series, so a family without any reading leaves no trace;
// a second series with the same labels is dropped, since a scrape that
// repeats one is refused.
class Exposition
{
public:
    void family(const char* name, const char* type, const char* help)
    {
        familyName = name;
        familyType = type;
        familyHelp = help;
        headerWritten = false;
        seen.clear();
    }

    void add(std::initializer_list<Label> labels, const std::optional<double>& value)
    {
        if (value && std::isfinite(*value))
            write(labels, QByteArray::number(*value, 'g', QLocale::FloatingPointShortest));
    }

    void add(std::initializer_list<Label> labels, const std::optional<quint64>& value)
    {
        if (value)
            write(labels, QByteArray::number(*value));
    }

    void add(const std::optional<double>& value) { add({}, value); }
    void add(const std::optional<quint64>& value) { add({}, value); }

    // A series by its label text, braces included, already escaped and
    // known to be the only one of the family with it: on a large host the
    // labels are escaped once per item, not once per series.
    void addLabelled(const QByteArray& labels, const std::optional<double>& value)
    {
        if (value && std::isfinite(*value))
            line(labels, QByteArray::number(*value, 'g', QLocale::FloatingPointShortest));
    }
    void addLabelled(const QByteArray& labels, const std::optional<quint64>& value)
    {
        if (value)
            line(labels, QByteArray::number(*value));
    }

    QByteArray text;

private:
    void write(std::initializer_list<Label> labels, const QByteArray& value)
    {
        series.clear();
        if (labels.size() > 0) {
            series += '{';
            bool first = true;
            for (const Label& label : labels) {
                if (!first)
                    series += ',';
                first = false;
                series += label.first;
                series += "=\"";
                series += escapeLabelValue(label.second);
                series += '"';
            }
            series += '}';
        }
        // A family without labels has its one series.
        if (labels.size() > 0) {
            if (seen.contains(series))
                return;
            seen.insert(series);
        }
        line(series, value);
    }

    void line(const QByteArray& labels, const QByteArray& value)
    {
        if (!headerWritten) {
            text += "# HELP ";
            text += familyName;
            text += ' ';
            text += familyHelp;
            text += "\n# TYPE ";
            text += familyName;
            text += ' ';
            text += familyType;
            text += '\n';
            headerWritten = true;
        }
        text += familyName;
        text += labels;
        text += ' ';
        text += value;
        text += '\n';
    }

    const char* familyName = "";
    const char* familyType = "";
    const char* familyHelp = "";
    bool headerWritten = false;
    QSet<QByteArray> seen;
    QByteArray series; // the labels of the series being written
};

constexpr char kGauge[] = "gauge";
constexpr char kCounter[] = "counter";

const std::optional<double> kOne = 1.0;

// The label text of each item of a list, and whether it is the first item
// with that text: a later one would repeat a series, which a scrape refuses.
struct ItemLabels
{
    QList<QByteArray> text;
    QList<bool> first;
};

template <typename Item, typename Write>
ItemLabels itemLabels(const QList<Item>& items, Write writeLabels)
{
    ItemLabels labels;
    labels.text.reserve(items.size());
    labels.first.reserve(items.size());
    QSet<QByteArray> seen;
    for (const Item& item : items) {
        QByteArray text;
        writeLabels(text, item);
        labels.first.append(!seen.contains(text));
        seen.insert(text);
        labels.text.append(std::move(text));
    }
    return labels;
}

// `name="value"`, the value escaped.
void appendLabel(QByteArray& text, const char* name, const QString& value)
{
    text += name;
    text += "=\"";
    text += escapeLabelValue(value);
    text += '"';
}

void writeHost(Exposition& out, const HostInfo& info, const QString& appVersion)
{
    out.family("vistrel_build_info", kGauge, "The agent's version; always 1.");
    out.add({{"version", appVersion}}, kOne);
    out.family("vistrel_host_info", kGauge, "The host the agent runs on; always 1.");
    out.add({{"host", info.host},
             {"os", info.os},
             {"kernel", info.kernel},
             {"arch", info.arch},
             {"cpu_model", info.cpuModel}},
            kOne);
    out.family("vistrel_cpu_logical_cores", kGauge, "Logical CPU cores of the host.");
    if (info.logicalCores > 0)
        out.add(std::optional<quint64>(static_cast<quint64>(info.logicalCores)));
    out.family("vistrel_gpu_info", kGauge, "A GPU of the host; always 1.");
    for (const GpuSample& gpu : info.gpus)
        out.add({{"gpu", QString::number(gpu.index)},
                 {"name", gpu.name},
                 {"vendor", gpuVendorName(gpu.vendor)},
                 {"integrated", gpu.integrated ? QStringLiteral("true") : QStringLiteral("false")}},
                kOne);
}

void writeCpu(Exposition& out, const CpuSample& cpu)
{
    out.family("vistrel_cpu_usage_ratio", kGauge,
               "Share of time all CPU cores were busy over the last sample interval "
               "(iowait counts as idle, steal as busy, where the system has them); "
               "take rate() of vistrel_cpu_seconds_total instead over longer ranges.");
    out.add(ratio(cpu.totalPct));
    const ItemLabels cores = itemLabels(cpu.cores, [](QByteArray& text, const CoreSample& core) {
        text += "{cpu=\"";
        text += QByteArray::number(core.id);
        text += '"';
    });
    const auto each = [&](const auto& value) {
        for (qsizetype i = 0; i < cpu.cores.size(); ++i)
            if (cores.first.at(i))
                out.addLabelled(cores.text.at(i) + '}', value(cpu.cores.at(i)));
    };
    out.family("vistrel_cpu_core_usage_ratio", kGauge,
               "Share of time a CPU core was busy over the last sample interval "
               "(iowait counts as idle, steal as busy, where the system has them).");
    each([](const CoreSample& core) { return ratio(core.pct); });
    out.family("vistrel_cpu_core_frequency_hertz", kGauge, "Current clock of a CPU core.");
    each([](const CoreSample& core) {
        return core.mhz && std::isfinite(*core.mhz)
                   ? std::optional<double>(std::round(*core.mhz * 1e6))
                   : std::nullopt;
    });
    out.family("vistrel_cpu_seconds_total", kCounter,
               "Seconds a CPU core has spent in each mode, as the kernel counts them.");
    QByteArray modes[kCpuModes];
    for (int mode = 0; mode < kCpuModes; ++mode)
        modes[mode] = QByteArray(",mode=\"") + cpuModeName(CpuMode(mode)) + "\"}";
    for (qsizetype i = 0; i < cpu.cores.size(); ++i) {
        if (!cores.first.at(i))
            continue;
        const CpuModeSeconds& seconds = cpu.cores.at(i).seconds;
        for (int mode = 0; mode < kCpuModes; ++mode)
            if (seconds[size_t(mode)])
                out.addLabelled(cores.text.at(i) + modes[mode], seconds[size_t(mode)]);
    }
    out.family("vistrel_cpu_temperature_celsius", kGauge, "CPU package temperature.");
    out.add(cpu.tempC);

    static const char* const loadNames[] = {"vistrel_load1", "vistrel_load5", "vistrel_load15"};
    static const char* const loadHelp[] = {"1-minute load average.", "5-minute load average.",
                                           "15-minute load average."};
    for (int i = 0; i < 3; ++i) {
        out.family(loadNames[i], kGauge, loadHelp[i]);
        if (cpu.loadAvg)
            out.add(std::optional<double>((*cpu.loadAvg)[static_cast<size_t>(i)]));
    }
}

void writeMemory(Exposition& out, const MemorySample& memory)
{
    out.family("vistrel_memory_total_bytes", kGauge, "Physical memory.");
    out.add(memory.totalBytes);
    out.family("vistrel_memory_used_bytes", kGauge, "Physical memory in use.");
    out.add(memory.usedBytes);
    out.family("vistrel_memory_available_bytes", kGauge,
               "Physical memory available to new work without swapping.");
    out.add(memory.availableBytes);
    out.family("vistrel_memory_free_bytes", kGauge, "Physical memory not used at all.");
    out.add(memory.freeBytes);
    out.family("vistrel_memory_cached_bytes", kGauge, "Physical memory caching files.");
    out.add(memory.cachedBytes);
    out.family("vistrel_memory_buffers_bytes", kGauge,
               "Physical memory in the kernel's buffers for block devices.");
    out.add(memory.buffersBytes);
    out.family("vistrel_swap_total_bytes", kGauge, "Swap space.");
    out.add(memory.swapTotalBytes);
    out.family("vistrel_swap_used_bytes", kGauge, "Swap space in use.");
    out.add(memory.swapUsedBytes);
}

void writeGpus(Exposition& out, const QList<GpuSample>& gpus)
{
    out.family("vistrel_gpu_utilization_ratio", kGauge, "Share of time a GPU was busy.");
    for (const GpuSample& gpu : gpus)
        out.add({{"gpu", QString::number(gpu.index)}, {"name", gpu.name}}, ratio(gpu.utilPct));
    out.family("vistrel_gpu_memory_total_bytes", kGauge, "Memory of a GPU.");
    for (const GpuSample& gpu : gpus)
        out.add({{"gpu", QString::number(gpu.index)}, {"name", gpu.name}}, gpu.memTotalBytes);
    out.family("vistrel_gpu_memory_used_bytes", kGauge, "Memory of a GPU in use.");
    for (const GpuSample& gpu : gpus)
        out.add({{"gpu", QString::number(gpu.index)}, {"name", gpu.name}}, gpu.memUsedBytes);
    out.family("vistrel_gpu_temperature_celsius", kGauge, "Temperature of a GPU.");
    for (const GpuSample& gpu : gpus)
        out.add({{"gpu", QString::number(gpu.index)}, {"name", gpu.name}}, gpu.tempC);
    out.family("vistrel_gpu_power_watts", kGauge, "Power drawn by a GPU.");
    for (const GpuSample& gpu : gpus)
        out.add({{"gpu", QString::number(gpu.index)}, {"name", gpu.name}}, gpu.powerW);
}

void writeVolumes(Exposition& out, const QList<VolumeSample>& volumes)
{
    const ItemLabels labels = itemLabels(volumes, [](QByteArray& text, const VolumeSample& v) {
        text += '{';
        appendLabel(text, "device", v.device);
        text += ',';
        appendLabel(text, "fstype", v.fs);
        text += ',';
        appendLabel(text, "mountpoint", v.mount);
        text += '}';
    });
    const auto each = [&](const char* name, const char* help, auto value) {
        out.family(name, kGauge, help);
        for (qsizetype i = 0; i < volumes.size(); ++i)
            if (labels.first.at(i))
                out.addLabelled(labels.text.at(i), value(volumes.at(i)));
    };
    each("vistrel_volume_size_bytes", "Size of a mounted volume.",
         [](const VolumeSample& v) { return std::optional<quint64>(v.totalBytes); });
    each("vistrel_volume_used_bytes",
         "Space in use on a mounted volume: its size less all free blocks, those kept for "
         "the administrator included.",
         [](const VolumeSample& v) { return std::optional<quint64>(v.usedBytes); });
    each("vistrel_volume_avail_bytes",
         "Space an ordinary user can still write on a mounted volume: the free blocks "
         "less those kept for the administrator.",
         [](const VolumeSample& v) { return v.availableBytes; });
    each("vistrel_volume_files", "File nodes of a mounted volume.",
         [](const VolumeSample& v) { return v.files; });
    each("vistrel_volume_files_free", "File nodes free on a mounted volume.",
         [](const VolumeSample& v) { return v.filesFree; });
}

// One family of a value of every item, labelled with the item's name as
// its device.
template <typename Item> ItemLabels deviceLabels(const QList<Item>& items)
{
    return itemLabels(items, [](QByteArray& text, const Item& item) {
        text += '{';
        appendLabel(text, "device", item.name);
        text += '}';
    });
}

template <typename Item, typename Value>
void eachDevice(Exposition& out, const QList<Item>& items, const ItemLabels& labels,
                const char* name, const char* type, const char* help, Value value)
{
    out.family(name, type, help);
    for (qsizetype i = 0; i < items.size(); ++i)
        if (labels.first.at(i))
            out.addLabelled(labels.text.at(i), value(items.at(i)));
}

void writeDisks(Exposition& out, const QList<DiskSample>& disks)
{
    using D = DiskSample;
    const ItemLabels labels = deviceLabels(disks);
    eachDevice(out, disks, labels, "vistrel_disk_read_bytes_per_second", kGauge,
               "Bytes read from a disk per second over the last sample interval; take rate() "
               "of vistrel_disk_read_bytes_total instead over longer ranges.",
               [](const D& d) { return d.readBytesPerS; });
    eachDevice(out, disks, labels, "vistrel_disk_write_bytes_per_second", kGauge,
               "Bytes written to a disk per second over the last sample interval; take rate() "
               "of vistrel_disk_written_bytes_total instead over longer ranges.",
               [](const D& d) { return d.writeBytesPerS; });
    eachDevice(out, disks, labels, "vistrel_disk_busy_ratio", kGauge,
               "Share of time a disk was busy over the last sample interval.",
               [](const D& d) { return ratio(d.busyPct); });
    eachDevice(out, disks, labels, "vistrel_disk_read_bytes_total", kCounter,
               "Bytes read from a disk.", [](const D& d) { return d.readBytesTotal; });
    eachDevice(out, disks, labels, "vistrel_disk_written_bytes_total", kCounter,
               "Bytes written to a disk.", [](const D& d) { return d.writtenBytesTotal; });
    eachDevice(out, disks, labels, "vistrel_disk_reads_completed_total", kCounter,
               "Reads from a disk completed.", [](const D& d) { return d.readsCompletedTotal; });
    eachDevice(out, disks, labels, "vistrel_disk_writes_completed_total", kCounter,
               "Writes to a disk completed.", [](const D& d) { return d.writesCompletedTotal; });
    eachDevice(out, disks, labels, "vistrel_disk_io_time_seconds_total", kCounter,
               "Seconds a disk spent doing I/O.", [](const D& d) { return d.ioTimeSecondsTotal; });
    eachDevice(out, disks, labels, "vistrel_disk_read_time_seconds_total", kCounter,
               "Seconds all reads from a disk took.",
               [](const D& d) { return d.readTimeSecondsTotal; });
    eachDevice(out, disks, labels, "vistrel_disk_write_time_seconds_total", kCounter,
               "Seconds all writes to a disk took.",
               [](const D& d) { return d.writeTimeSecondsTotal; });
}

void writeNetwork(Exposition& out, const QList<NetSample>& interfaces)
{
    using N = NetSample;
    const ItemLabels labels = deviceLabels(interfaces);
    eachDevice(out, interfaces, labels, "vistrel_network_receive_bytes_per_second", kGauge,
               "Bytes received on a network interface per second over the last sample "
               "interval; take rate() of vistrel_network_receive_bytes_total instead over "
               "longer ranges.",
               [](const N& n) { return n.rxBytesPerS; });
    eachDevice(out, interfaces, labels, "vistrel_network_transmit_bytes_per_second", kGauge,
               "Bytes sent on a network interface per second over the last sample interval; "
               "take rate() of vistrel_network_transmit_bytes_total instead over longer "
               "ranges.",
               [](const N& n) { return n.txBytesPerS; });
    eachDevice(out, interfaces, labels, "vistrel_network_receive_bytes_total", kCounter,
               "Bytes received on a network interface.", [](const N& n) { return n.rxBytesTotal; });
    eachDevice(out, interfaces, labels, "vistrel_network_receive_packets_total", kCounter,
               "Packets received on a network interface.",
               [](const N& n) { return n.rxPacketsTotal; });
    eachDevice(out, interfaces, labels, "vistrel_network_receive_errs_total", kCounter,
               "Receive errors on a network interface.", [](const N& n) { return n.rxErrsTotal; });
    eachDevice(out, interfaces, labels, "vistrel_network_receive_drop_total", kCounter,
               "Received packets dropped on a network interface.",
               [](const N& n) { return n.rxDropTotal; });
    eachDevice(out, interfaces, labels, "vistrel_network_transmit_bytes_total", kCounter,
               "Bytes sent on a network interface.", [](const N& n) { return n.txBytesTotal; });
    eachDevice(out, interfaces, labels, "vistrel_network_transmit_packets_total", kCounter,
               "Packets sent on a network interface.", [](const N& n) { return n.txPacketsTotal; });
    eachDevice(out, interfaces, labels, "vistrel_network_transmit_errs_total", kCounter,
               "Transmit errors on a network interface.", [](const N& n) { return n.txErrsTotal; });
    eachDevice(out, interfaces, labels, "vistrel_network_transmit_drop_total", kCounter,
               "Packets to send dropped on a network interface.",
               [](const N& n) { return n.txDropTotal; });
}

void writeSystem(Exposition& out, const SystemSample& system)
{
    out.family("vistrel_uptime_seconds", kGauge, "Time since the host started.");
    out.add(system.uptimeS);
    out.family("vistrel_processes", kGauge, "Processes on the host.");
    out.add(system.processes);
}

void writeFans(Exposition& out, const QList<FanSample>& fans)
{
    out.family("vistrel_fan_speed_rpm", kGauge, "Speed of a fan, in revolutions per minute.");
    for (const FanSample& fan : fans)
        out.add({{"fan", fan.name}}, fan.rpm);
    out.family("vistrel_fan_min_rpm", kGauge, "Lowest speed a fan is set to run at.");
    for (const FanSample& fan : fans)
        out.add({{"fan", fan.name}}, fan.minRpm);
    out.family("vistrel_fan_max_rpm", kGauge, "Highest speed a fan runs at.");
    for (const FanSample& fan : fans)
        out.add({{"fan", fan.name}}, fan.maxRpm);
}

void writeBatteries(Exposition& out, const QList<BatterySample>& batteries)
{
    out.family("vistrel_battery_charge_ratio", kGauge, "Charge of a battery, 0 to 1.");
    for (const BatterySample& battery : batteries)
        out.add({{"battery", battery.name}}, ratio(battery.chargePct));
    out.family("vistrel_battery_power_watts", kGauge,
               "Power flowing into a charging or out of a discharging battery.");
    for (const BatterySample& battery : batteries)
        out.add({{"battery", battery.name}}, battery.powerW);
    out.family("vistrel_battery_time_to_empty_seconds", kGauge,
               "Time until a discharging battery is empty, as the system estimates it.");
    for (const BatterySample& battery : batteries)
        out.add({{"battery", battery.name}}, battery.timeToEmptyS);
    out.family("vistrel_battery_time_to_full_seconds", kGauge,
               "Time until a charging battery is full, as the system estimates it.");
    for (const BatterySample& battery : batteries)
        out.add({{"battery", battery.name}}, battery.timeToFullS);
    out.family("vistrel_battery_cycles", kGauge, "Charge cycles a battery has been through.");
    for (const BatterySample& battery : batteries)
        out.add({{"battery", battery.name}}, battery.cycles);
    out.family("vistrel_battery_health_ratio", kGauge,
               "Capacity a battery holds now as a share of its design capacity.");
    for (const BatterySample& battery : batteries)
        out.add({{"battery", battery.name}}, ratio(battery.healthPct));
    out.family("vistrel_battery_state", kGauge,
               "Whether a battery is in this state (1) or not (0).");
    static const BatteryState states[] = {BatteryState::Charging, BatteryState::Discharging,
                                          BatteryState::Full, BatteryState::NotCharging};
    for (const BatterySample& battery : batteries) {
        if (battery.state == BatteryState::Unknown)
            continue;
        for (const BatteryState state : states)
            out.add({{"battery", battery.name}, {"state", batteryStateName(state)}},
                    std::optional<double>(battery.state == state ? 1.0 : 0.0));
    }
}

void writeTemperatures(Exposition& out, const QList<TemperatureSample>& temperatures)
{
    out.family("vistrel_temperature_celsius", kGauge, "Temperature of a sensor.");
    for (const TemperatureSample& sensor : temperatures)
        out.add({{"sensor", sensor.name}}, sensor.tempC);
}

void writePower(Exposition& out, const PowerSample& power)
{
    out.family("vistrel_mains_online", kGauge,
               "Whether the machine runs on mains power (1) or not (0).");
    if (power.onMains)
        out.add(std::optional<double>(*power.onMains ? 1.0 : 0.0));
    out.family("vistrel_power_watts", kGauge, "Power drawn by a part of the machine.");
    out.add({{"domain", QStringLiteral("cpu_package")}}, power.cpuPackageW);
    out.add({{"domain", QStringLiteral("system")}}, power.systemW);
}

void writeAgent(Exposition& out, const AgentFigures& agent)
{
    out.family("vistrel_websocket_clients", kGauge, "WebSocket clients connected to the agent.");
    out.add(std::optional<quint64>(static_cast<quint64>(qMax(0, agent.clients))));
    out.family("vistrel_samples_total", kCounter, "Samples the agent has taken.");
    out.add(std::optional<quint64>(agent.samples));
    out.family("vistrel_last_collection_timestamp_seconds", kGauge,
               "When the agent took its latest sample, in seconds since 1970.");
    if (agent.lastCollection.isValid())
        out.add(std::optional<double>(
            static_cast<double>(agent.lastCollection.toMSecsSinceEpoch()) / 1000.0));
    out.family("vistrel_last_collection_duration_seconds", kGauge,
               "How long the agent took to take its latest sample.");
    out.add(agent.lastCollectionSeconds);
    out.family("vistrel_sample_interval_seconds", kGauge,
               "The interval between samples, which the rate and ratio gauges cover.");
    out.add(agent.sampleIntervalSeconds);

    const ProcessFigures& process = agent.process;
    out.family("process_cpu_seconds_total", kCounter,
               "Total user and system CPU time spent in seconds.");
    out.add(process.cpuSeconds);
    out.family("process_resident_memory_bytes", kGauge, "Resident memory size in bytes.");
    out.add(process.residentBytes);
    out.family("process_virtual_memory_bytes", kGauge, "Virtual memory size in bytes.");
    out.add(process.virtualBytes);
    out.family("process_open_fds", kGauge, "Number of open file descriptors.");
    out.add(process.openFds);
    out.family("process_max_fds", kGauge, "Maximum number of open file descriptors.");
    out.add(process.maxFds);
    out.family("process_start_time_seconds", kGauge,
               "Start time of the process since unix epoch in seconds.");
    out.add(process.startTimeSeconds);
}

} // namespace

QByteArray escapeLabelValue(const QString& value)
{
    QByteArray utf8 = value.toUtf8();
    // Most names need nothing escaped.
    if (!utf8.contains('\\') && !utf8.contains('"') && !utf8.contains('\n'))
        return utf8;
    QByteArray escaped;
    escaped.reserve(utf8.size());
    for (const char c : utf8) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '"':
            escaped += "\\\"";
            break;
        case '\n':
            escaped += "\\n";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QByteArray format(const HostInfo& info, const QString& appVersion,
                  const std::optional<Sample>& sample, const AgentFigures& agent)
{
    Exposition out;
    out.text.reserve(16 * 1024);
    writeHost(out, info, appVersion);
    if (sample) {
        writeCpu(out, sample->cpu);
        writeMemory(out, sample->memory);
        writeGpus(out, sample->gpus);
        writeVolumes(out, sample->volumes);
        writeDisks(out, sample->devices);
        writeNetwork(out, sample->network);
        writeSystem(out, sample->system);
        writeFans(out, sample->fans);
        writeBatteries(out, sample->batteries);
        writeTemperatures(out, sample->temperatures);
        writePower(out, sample->power);
        writeAgent(out, agent);
    }
    return out.text;
}

} // namespace metrics::prometheus
