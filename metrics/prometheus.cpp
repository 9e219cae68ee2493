#include "metrics/prometheus.h"

#include <QHash>
#include <QLocale>
#include <QSet>

#include <charconv>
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
    // Non-finite values stop here, before the rounding. Nothing is clamped, so 100 gives 1 and 120
    // would give 1.2.
    if (!pct || !std::isfinite(*pct))
        return std::nullopt;
    // The scaling to 1e4 and the division by 1e6 together divide by 100 and keep six decimals:
    // 33.33333 becomes 333333.3, rounds to 333333 and ends as 0.333333.
    return std::round(*pct * 1e4) / 1e6;
}

// A series' value: a count is written as an integer, any other reading in
// its shortest form. A missing or non-finite reading leaves the series out.
class Reading
{
public:
    // Not explicit on purpose of use: the table functions return a bare optional and rely on the
    // conversion. A plain number does not convert, since that would take two conversions in a row,
    // so callers wrap it in an optional first.
    Reading(const std::optional<double>& value)
        : real(value && std::isfinite(*value) ? value : std::nullopt)
    {
    }
    // Counts have their own path because a double holds integers exactly only up to 2^53;
    // 9007199254740993 would lose its last digit as a double.
    Reading(const std::optional<quint64>& value) : count(value) {}

    // Must be true before text() is called, which reads `real` unchecked when there is no count. A
    // value of 0 is present, as the test is on the optionals and not on the numbers in them.
    bool present() const { return real || count; }
    QByteArray text() const
    {
        return count ? QByteArray::number(*count)
                     : QByteArray::number(*real, 'g', QLocale::FloatingPointShortest);
    }

private:
    // Each constructor fills one of these two at most, so both are empty for a missing reading.
    std::optional<double> real;
    std::optional<quint64> count;
};

constexpr char kOwnPrefix[] = "vistrel_";
constexpr char kNodePrefix[] = "node_";

// Sample families that say again what a family read for the scrape says, by
// the start of their stem, and the stem of the one that makes them needless.
struct StandIn
{
    const char* stemStart;
    const char* readStem;
};
const StandIn kStandIns[] = {
    {"memory_", "memory_MemTotal_bytes"},
    {"swap_", "memory_SwapTotal_bytes"},
    {"volume_", "filesystem_size_bytes"},
    {"cpu_core_frequency_hertz", "cpu_scaling_frequency_hertz"},
    {"fan_", "hwmon_fan_rpm"},
    {"temperature_", "hwmon_temp_celsius"},
    {"voltage_volts", "hwmon_in_volts"},
    {"current_amperes", "hwmon_curr_amps"},
    {"sensor_power_watts", "hwmon_power_average_watt"},
    {"sensor_power_watts", "hwmon_power_watt"},
    {"energy_joules_total", "hwmon_energy_joule_total"},
    {"battery_", "power_supply_info"},
    {"mains_online", "power_supply_online"},
};

// The name each family goes by under the naming asked for, or none when it
// is left out.
class Naming
{
public:
    Naming(MetricNames names, const MetricFamilies& scraped) : names(names)
    {
        for (const MetricFamily& family : scraped)
            read.insert(family.stem);
    }

    // A sample's family, by its own name ("vistrel_load1") and, where
    // node_exporter has the family, by node_exporter's ("node_load1").
    QByteArray sampleFamily(const char* ownName, const char* nodeName) const
    {
        const QByteArray name(ownName);
        if (names == MetricNames::Vistrel || !name.startsWith(kOwnPrefix))
            return name;
        const QByteArray stem = name.mid(int(sizeof kOwnPrefix) - 1);
        if (read.contains(stem))
            return {};
        for (const StandIn& standIn : kStandIns)
            if (stem.startsWith(standIn.stemStart) && read.contains(standIn.readStem))
                return {};
        return nodeName ? QByteArray(nodeName) : name;
    }

    // A family read for the scrape; under the agent's names, left out when
    // a sample's family of that name was written.
    QByteArray readFamily(const QByteArray& stem, const QSet<QByteArray>& written) const
    {
        if (names == MetricNames::Node)
            return kNodePrefix + stem;
        const QByteArray name = kOwnPrefix + stem;
        return written.contains(name) ? QByteArray() : name;
    }

private:
    MetricNames names;
    QSet<QByteArray> read;
};

const char* typeName(MetricType type)
{
    switch (type) {
    case MetricType::Counter:
        return "counter";
    case MetricType::Untyped:
        return "untyped";
    case MetricType::Gauge:
        break;
    }
    return "gauge";
}

// Writes families one after the other. A family's HELP and TYPE lines come
// out with its first series, so a family without any reading leaves no trace;
// a second series with the same labels is dropped, since a scrape that
// repeats one is refused.
class Exposition
{
public:
    explicit Exposition(const Naming& naming) : naming(naming) {}

    // A sample's family, by its own name and node_exporter's where it has
    // one: named as the naming asks, or left out, its series with it.
    void family(const char* name, const char* type, const char* help,
                const char* nodeName = nullptr)
    {
        start(naming.sampleFamily(name, nodeName), type, help);
    }

    // A family read for the scrape.
    void readFamily(const MetricFamily& family)
    {
        start(naming.readFamily(family.stem, written), typeName(family.type),
              family.help.constData());
    }

    // The family's one series, without labels.
    void add(const Reading& value)
    {
        if (!skipping && value.present())
            line(QByteArray(), value.text());
    }

    void add(std::initializer_list<Label> labels, const Reading& value)
    {
        if (skipping || !value.present())
            return;
        series.clear();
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
        addUnlessSeen(series, value);
    }

    // A series by its label text, braces included, already escaped and
    // known to be the only one of the family with it: on a large host the
    // labels are escaped once per item, not once per series.
    void addLabelled(const QByteArray& labels, const Reading& value)
    {
        if (!skipping && value.present())
            line(labels, value.text());
    }

    // Whether the family read for the scrape is written at all.
    bool skips() const { return skipping; }

    // Starts a series of a family read for the scrape: its name, then what
    // the caller appends to `text`, its labels and value. The series'
    // labels are told by endReadLabels().
    qsizetype beginRead()
    {
        header();
        const qsizetype at = text.size();
        text += familyName;
        return at;
    }

    // The labels end here. A family's second series with the same labels
    // is taken back, and false returned: the labels' hash is kept for every
    // series, and only on a hash seen before are the texts compared.
    bool endReadLabels(qsizetype lineAt)
    {
        const qsizetype labelsAt = lineAt + familyName.size();
        const QByteArrayView labels(text.constData() + labelsAt, text.size() - labelsAt);
        const size_t hash = qHash(labels);
        for (auto it = readLabels.constFind(hash); it != readLabels.cend() && it.key() == hash;
             ++it) {
            if (QByteArrayView(text.constData() + it->at, it->size) == labels) {
                text.truncate(lineAt);
                return false;
            }
        }
        readLabels.insert(hash, Span{labelsAt, labels.size()});
        return true;
    }

    // The same, unless the family already has a series with these labels.
    void addUnlessSeen(const QByteArray& labels, const Reading& value)
    {
        if (skipping || !value.present() || seen.contains(labels))
            return;
        seen.insert(labels);
        line(labels, value.text());
    }

    // Everything written so far. format() reserves its space and returns it.
    QByteArray text;

private:
    void start(QByteArray name, const char* type, const char* help)
    {
        skipping = name.isEmpty();
        familyName = std::move(name);
        familyType = type;
        familyHelp = help;
        headerWritten = false;
        seen.clear();
        readLabels.clear();
    }

    void line(const QByteArray& labels, const QByteArray& value)
    {
        header();
        text += familyName;
        text += labels;
        text += ' ';
        text += value;
        text += '\n';
    }

    void header()
    {
        if (!headerWritten) {
            written.insert(familyName);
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
    }

    // Where a series' labels are in `text`.
    struct Span
    {
        qsizetype at;
        qsizetype size;
    };

    const Naming& naming;
    QByteArray familyName;
    const char* familyType = "";
    const char* familyHelp = "";
    bool headerWritten = false;
    bool skipping = false;
    QSet<QByteArray> written; // the names of the families with a series
    QSet<QByteArray> seen;
    QMultiHash<size_t, Span> readLabels; // the labels of a read family's series, by their hash
    QByteArray series;                   // the labels of the series being written
};

constexpr char kGauge[] = "gauge";
constexpr char kCounter[] = "counter";

// The value of the info metrics, whose content is in their labels. It is an optional so that it
// converts to a Reading.
const std::optional<double> kOne = 1.0;

// One family: its name, type and help, and its value for one item of a list
// (a core, a disk) or for the one record it describes (the memory).
template <typename Item> struct Family
{
    const char* name;
    const char* type;
    const char* help;
    Reading (*value)(const Item&);
    // The family's name under node_exporter's names where node_exporter has
    // it (its stem the same as ours), or none: then it keeps ours.
    const char* nodeName = nullptr;
};

// Which of several items with the same labels has the series: the first in
// the list, or in each family the first with a reading there.
enum class Repeats
{
    // Decided once for the whole list: if the first of two equal items lacks a reading, that
    // series stays out even when the second has it. In return all the series under one label text
    // describe the same item.
    FirstItem,
    // Decided anew in each family, so equal items can complete one another, and series with the
    // same labels may come from different items.
    FirstReading,
};

// The label text of each item of a list, braces included, and whether it is
// the first item with that text: a later one would repeat a series, which a
// scrape refuses.
struct ItemLabels
{
    // Both lists run parallel to the items: index i here is item i there. Labels therefore have to
    // be used with the very list they were built from, in the same order.
    QList<QByteArray> text;
    QList<bool> first;
    Repeats repeats = Repeats::FirstItem;
};

// `writeLabels` gets an empty text for each item and appends the whole label text to it, braces
// and escaping included. Items named a, b, a yield the flags true, true, false.
template <typename Item, typename Write>
ItemLabels itemLabels(const QList<Item>& items, Repeats repeats, Write writeLabels)
{
    ItemLabels labels;
    labels.repeats = repeats;
    labels.text.reserve(items.size());
    labels.first.reserve(items.size());
    QSet<QByteArray> seen;
    for (const Item& item : items) {
        QByteArray text;
        writeLabels(text, item);
        // The lookup has to come before the insert, or every item would pass for a repeat.
        labels.first.append(!seen.contains(text));
        seen.insert(text);
        // The text is moved away last, after `seen` has taken its copy.
        labels.text.append(std::move(text));
    }
    return labels;
}

// `name="value"`, the value escaped.
void appendLabel(QByteArray& text, const char* name, const QString& value)
{
    // Adds no comma; a caller with several labels puts it between them.
    text += name;
    text += "=\"";
    text += escapeLabelValue(value);
    text += '"';
}

// Each item labelled with its name alone.
template <typename Item>
ItemLabels nameLabels(const QList<Item>& items, const char* label, Repeats repeats)
{
    // The list's items need a `name` member. Items whose names are equal get equal label text, and
    // `repeats` then decides between them.
    return itemLabels(items, repeats, [label](QByteArray& text, const Item& item) {
        text += '{';
        appendLabel(text, label, item.name);
        text += '}';
    });
}

// Families of one record, each its one series.
template <typename Record, std::size_t N>
void writeFamilies(Exposition& out, const Family<Record> (&families)[N], const Record& record)
{
    for (const Family<Record>& family : families) {
        out.family(family.name, family.type, family.help, family.nodeName);
        out.add(family.value(record));
    }
}

// Families of a list, each with a series for every item under its labels.
template <typename Item, std::size_t N>
void writeFamilies(Exposition& out, const Family<Item> (&families)[N], const QList<Item>& items,
                   const ItemLabels& labels)
{
    for (const Family<Item>& family : families) {
        out.family(family.name, family.type, family.help, family.nodeName);
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (labels.repeats == Repeats::FirstReading)
                out.addUnlessSeen(labels.text.at(i), family.value(items.at(i)));
            else if (labels.first.at(i))
                out.addLabelled(labels.text.at(i), family.value(items.at(i)));
        }
    }
}

void writeHost(Exposition& out, const HostInfo& info, const QString& appVersion)
{
    {
        // Every member of the record, named: one added to HostInfo fails to
        // compile here until this writer has it too.
        [[maybe_unused]] const auto& [host, os, kernel, arch, cpuModel, logicalCores,
                                      memoryTotalBytes, gpus] = info;
    }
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

// `minutes` is an index into the load averages, not a number of minutes: 0, 1 and 2 stand for 1, 5
// and 15 minutes, and a larger one would read past the three the callers use.
std::optional<double> load(const CpuSample& cpu, std::size_t minutes)
{
    return cpu.loadAvg ? std::optional<double>((*cpu.loadAvg)[minutes]) : std::nullopt;
}

// Kept apart from kCpuReadings so that overall usage comes out ahead of the series per core. It
// goes through ratio(), as each percentage in these tables does.
const Family<CpuSample> kCpuUsage[] = {
    {"vistrel_cpu_usage_ratio", kGauge,
     "Share of time all CPU cores were busy over the last sample interval (iowait counts as "
     "idle, steal as busy, where the system has them); take rate() of "
     "vistrel_cpu_seconds_total instead over longer ranges.",
     [](const CpuSample& c) -> Reading { return ratio(c.totalPct); }},
};

const Family<CoreSample> kCoreFamilies[] = {
    {"vistrel_cpu_core_usage_ratio", kGauge,
     "Share of time a CPU core was busy over the last sample interval (iowait counts as idle, "
     "steal as busy, where the system has them).",
     [](const CoreSample& c) -> Reading { return ratio(c.pct); }},
    {"vistrel_cpu_core_frequency_hertz", kGauge, "Current clock of a CPU core.",
     [](const CoreSample& c) -> Reading {
         // Megahertz to hertz, rounded to a whole number: 2400.5 becomes 2400500000.
         return c.mhz && std::isfinite(*c.mhz) ? std::optional<double>(std::round(*c.mhz * 1e6))
                                               : std::nullopt;
     }},
};

const Family<CpuSample> kCpuReadings[] = {
    {"vistrel_cpu_temperature_celsius", kGauge, "CPU package temperature.",
     [](const CpuSample& c) -> Reading { return c.tempC; }},
    {"vistrel_load1", kGauge, "1-minute load average.",
     [](const CpuSample& c) -> Reading { return load(c, 0); }, "node_load1"},
    {"vistrel_load5", kGauge, "5-minute load average.",
     [](const CpuSample& c) -> Reading { return load(c, 1); }, "node_load5"},
    {"vistrel_load15", kGauge, "15-minute load average.",
     [](const CpuSample& c) -> Reading { return load(c, 2); }, "node_load15"},
};

void writeCpu(Exposition& out, const CpuSample& cpu)
{
    writeFamilies(out, kCpuUsage, cpu);
    const ItemLabels cores =
        itemLabels(cpu.cores, Repeats::FirstItem, [](QByteArray& text, const CoreSample& core) {
            text += "{cpu=\"";
            text += QByteArray::number(core.id);
            text += "\"}";
        });
    writeFamilies(out, kCoreFamilies, cpu.cores, cores);

    // A series a core and mode.
    out.family("vistrel_cpu_seconds_total", kCounter,
               "Seconds a CPU core has spent in each mode, as the kernel counts them.",
               "node_cpu_seconds_total");
    QByteArray modes[kCpuModes];
    for (int mode = 0; mode < kCpuModes; ++mode)
        modes[mode] = QByteArray(",mode=\"") + cpuModeName(CpuMode(mode)) + "\"}";
    for (qsizetype i = 0; i < cpu.cores.size(); ++i) {
        if (!cores.first.at(i))
            continue;
        const QByteArray core = cores.text.at(i).chopped(1); // without its closing brace
        const CpuModeSeconds& seconds = cpu.cores.at(i).seconds;
        for (int mode = 0; mode < kCpuModes; ++mode)
            if (seconds[size_t(mode)])
                out.addLabelled(core + modes[mode], seconds[size_t(mode)]);
    }

    writeFamilies(out, kCpuReadings, cpu);
}

// Each field is passed on as it is, and one without a value takes only its own family out of the
// output.
const Family<MemorySample> kMemoryFamilies[] = {
    {"vistrel_memory_total_bytes", kGauge, "Physical memory.",
     [](const MemorySample& m) -> Reading { return m.totalBytes; }},
    {"vistrel_memory_used_bytes", kGauge, "Physical memory in use.",
     [](const MemorySample& m) -> Reading { return m.usedBytes; }},
    {"vistrel_memory_available_bytes", kGauge,
     "Physical memory available to new work without swapping.",
     [](const MemorySample& m) -> Reading { return m.availableBytes; }},
    {"vistrel_memory_free_bytes", kGauge, "Physical memory not used at all.",
     [](const MemorySample& m) -> Reading { return m.freeBytes; }},
    {"vistrel_memory_cached_bytes", kGauge, "Physical memory caching files.",
     [](const MemorySample& m) -> Reading { return m.cachedBytes; }},
    {"vistrel_memory_buffers_bytes", kGauge,
     "Physical memory in the kernel's buffers for block devices.",
     [](const MemorySample& m) -> Reading { return m.buffersBytes; }},
    {"vistrel_swap_total_bytes", kGauge, "Swap space.",
     [](const MemorySample& m) -> Reading { return m.swapTotalBytes; }},
    {"vistrel_swap_used_bytes", kGauge, "Swap space in use.",
     [](const MemorySample& m) -> Reading { return m.swapUsedBytes; }},
};

// Only the utilization is converted; the other fields are already in the unit that the family's
// name states.
const Family<GpuSample> kGpuFamilies[] = {
    {"vistrel_gpu_utilization_ratio", kGauge, "Share of time a GPU was busy.",
     [](const GpuSample& g) -> Reading { return ratio(g.utilPct); }},
    {"vistrel_gpu_memory_total_bytes", kGauge, "Memory of a GPU.",
     [](const GpuSample& g) -> Reading { return g.memTotalBytes; }},
    {"vistrel_gpu_memory_used_bytes", kGauge, "Memory of a GPU in use.",
     [](const GpuSample& g) -> Reading { return g.memUsedBytes; }},
    {"vistrel_gpu_temperature_celsius", kGauge, "Temperature of a GPU.",
     [](const GpuSample& g) -> Reading { return g.tempC; }},
    {"vistrel_gpu_power_watts", kGauge, "Power drawn by a GPU.",
     [](const GpuSample& g) -> Reading { return g.powerW; }},
};

// Two entries with the same index and name complete each other: if the first has only a
// temperature and the second only a utilization, both families get a series.
void writeGpus(Exposition& out, const QList<GpuSample>& gpus)
{
    const ItemLabels labels =
        itemLabels(gpus, Repeats::FirstReading, [](QByteArray& text, const GpuSample& gpu) {
            text += '{';
            appendLabel(text, "gpu", QString::number(gpu.index));
            text += ',';
            appendLabel(text, "name", gpu.name);
            text += '}';
        });
    writeFamilies(out, kGpuFamilies, gpus, labels);
}

// Size and used space are wrapped because they are plain numbers, so they are written even at 0.
// The other three are left out when they have no value.
const Family<VolumeSample> kVolumeFamilies[] = {
    {"vistrel_volume_size_bytes", kGauge, "Size of a mounted volume.",
     [](const VolumeSample& v) -> Reading { return std::optional<quint64>(v.totalBytes); }},
    {"vistrel_volume_used_bytes", kGauge,
     "Space in use on a mounted volume: its size less all free blocks, those kept for the "
     "administrator included.",
     [](const VolumeSample& v) -> Reading { return std::optional<quint64>(v.usedBytes); }},
    {"vistrel_volume_avail_bytes", kGauge,
     "Space an ordinary user can still write on a mounted volume: the free blocks less those "
     "kept for the administrator.",
     [](const VolumeSample& v) -> Reading { return v.availableBytes; }},
    {"vistrel_volume_files", kGauge, "File nodes of a mounted volume.",
     [](const VolumeSample& v) -> Reading { return v.files; }},
    {"vistrel_volume_files_free", kGauge, "File nodes free on a mounted volume.",
     [](const VolumeSample& v) -> Reading { return v.filesFree; }},
};

// A device mounted in two places gives two series, told apart by the mount point. Only a volume
// with all three labels equal is a repeat, and it is dropped from each family, so the size and
// usage shown belong to the same entry.
void writeVolumes(Exposition& out, const QList<VolumeSample>& volumes)
{
    const ItemLabels labels =
        itemLabels(volumes, Repeats::FirstItem, [](QByteArray& text, const VolumeSample& v) {
            text += '{';
            appendLabel(text, "device", v.device);
            text += ',';
            appendLabel(text, "fstype", v.fs);
            text += ',';
            appendLabel(text, "mountpoint", v.mount);
            text += '}';
        });
    writeFamilies(out, kVolumeFamilies, volumes, labels);
}

const Family<DiskSample> kDiskFamilies[] = {
    {"vistrel_disk_read_bytes_per_second", kGauge,
     "Bytes read from a disk per second over the last sample interval; take rate() of "
     "vistrel_disk_read_bytes_total instead over longer ranges.",
     [](const DiskSample& d) -> Reading { return d.readBytesPerS; }},
    {"vistrel_disk_write_bytes_per_second", kGauge,
     "Bytes written to a disk per second over the last sample interval; take rate() of "
     "vistrel_disk_written_bytes_total instead over longer ranges.",
     [](const DiskSample& d) -> Reading { return d.writeBytesPerS; }},
    {"vistrel_disk_busy_ratio", kGauge,
     "Share of time a disk was busy over the last sample interval.",
     [](const DiskSample& d) -> Reading { return ratio(d.busyPct); }},
    {"vistrel_disk_read_bytes_total", kCounter, "Bytes read from a disk.",
     [](const DiskSample& d) -> Reading { return d.readBytesTotal; }, "node_disk_read_bytes_total"},
    {"vistrel_disk_written_bytes_total", kCounter, "Bytes written to a disk.",
     [](const DiskSample& d) -> Reading { return d.writtenBytesTotal; },
     "node_disk_written_bytes_total"},
    {"vistrel_disk_reads_completed_total", kCounter, "Reads from a disk completed.",
     [](const DiskSample& d) -> Reading { return d.readsCompletedTotal; },
     "node_disk_reads_completed_total"},
    {"vistrel_disk_writes_completed_total", kCounter, "Writes to a disk completed.",
     [](const DiskSample& d) -> Reading { return d.writesCompletedTotal; },
     "node_disk_writes_completed_total"},
    {"vistrel_disk_io_time_seconds_total", kCounter, "Seconds a disk spent doing I/O.",
     [](const DiskSample& d) -> Reading { return d.ioTimeSecondsTotal; },
     "node_disk_io_time_seconds_total"},
    {"vistrel_disk_read_time_seconds_total", kCounter, "Seconds all reads from a disk took.",
     [](const DiskSample& d) -> Reading { return d.readTimeSecondsTotal; },
     "node_disk_read_time_seconds_total"},
    {"vistrel_disk_write_time_seconds_total", kCounter, "Seconds all writes to a disk took.",
     [](const DiskSample& d) -> Reading { return d.writeTimeSecondsTotal; },
     "node_disk_write_time_seconds_total"},
};

const Family<NetSample> kNetworkFamilies[] = {
    {"vistrel_network_receive_bytes_per_second", kGauge,
     "Bytes received on a network interface per second over the last sample interval; take "
     "rate() of vistrel_network_receive_bytes_total instead over longer ranges.",
     [](const NetSample& n) -> Reading { return n.rxBytesPerS; }},
    {"vistrel_network_transmit_bytes_per_second", kGauge,
     "Bytes sent on a network interface per second over the last sample interval; take "
     "rate() of vistrel_network_transmit_bytes_total instead over longer ranges.",
     [](const NetSample& n) -> Reading { return n.txBytesPerS; }},
    {"vistrel_network_receive_bytes_total", kCounter, "Bytes received on a network interface.",
     [](const NetSample& n) -> Reading { return n.rxBytesTotal; },
     "node_network_receive_bytes_total"},
    {"vistrel_network_receive_packets_total", kCounter, "Packets received on a network interface.",
     [](const NetSample& n) -> Reading { return n.rxPacketsTotal; },
     "node_network_receive_packets_total"},
    {"vistrel_network_receive_errs_total", kCounter, "Receive errors on a network interface.",
     [](const NetSample& n) -> Reading { return n.rxErrsTotal; },
     "node_network_receive_errs_total"},
    {"vistrel_network_receive_drop_total", kCounter,
     "Received packets dropped on a network interface.",
     [](const NetSample& n) -> Reading { return n.rxDropTotal; },
     "node_network_receive_drop_total"},
    {"vistrel_network_transmit_bytes_total", kCounter, "Bytes sent on a network interface.",
     [](const NetSample& n) -> Reading { return n.txBytesTotal; },
     "node_network_transmit_bytes_total"},
    {"vistrel_network_transmit_packets_total", kCounter, "Packets sent on a network interface.",
     [](const NetSample& n) -> Reading { return n.txPacketsTotal; },
     "node_network_transmit_packets_total"},
    {"vistrel_network_transmit_errs_total", kCounter, "Transmit errors on a network interface.",
     [](const NetSample& n) -> Reading { return n.txErrsTotal; },
     "node_network_transmit_errs_total"},
    {"vistrel_network_transmit_drop_total", kCounter,
     "Packets to send dropped on a network interface.",
     [](const NetSample& n) -> Reading { return n.txDropTotal; },
     "node_network_transmit_drop_total"},
};

const Family<SystemSample> kSystemFamilies[] = {
    {"vistrel_uptime_seconds", kGauge, "Time since the host started.",
     [](const SystemSample& s) -> Reading { return s.uptimeS; }},
    {"vistrel_processes", kGauge, "Processes on the host.",
     [](const SystemSample& s) -> Reading { return s.processes; }},
};

// A yes or no as 1 or 0 (an alarm raised, the mains on); left out where
// there is nothing to tell.
std::optional<double> oneOrZero(const std::optional<bool>& flag)
{
    return flag ? std::optional<double>(*flag ? 1.0 : 0.0) : std::nullopt;
}

const Family<FanSample> kFanFamilies[] = {
    {"vistrel_fan_speed_rpm", kGauge, "Speed of a fan, in revolutions per minute.",
     [](const FanSample& f) -> Reading { return f.rpm; }},
    {"vistrel_fan_min_rpm", kGauge, "Lowest speed a fan is set to run at.",
     [](const FanSample& f) -> Reading { return f.minRpm; }},
    {"vistrel_fan_max_rpm", kGauge, "Highest speed a fan runs at.",
     [](const FanSample& f) -> Reading { return f.maxRpm; }},
    {"vistrel_fan_alarm", kGauge, "Whether the chip raises its alarm for a fan (1) or not (0).",
     [](const FanSample& f) -> Reading { return oneOrZero(f.alarm); }},
};

const Family<BatterySample> kBatteryFamilies[] = {
    {"vistrel_battery_charge_ratio", kGauge, "Charge of a battery, 0 to 1.",
     [](const BatterySample& b) -> Reading { return ratio(b.chargePct); }},
    {"vistrel_battery_power_watts", kGauge,
     "Power flowing into a charging or out of a discharging battery.",
     [](const BatterySample& b) -> Reading { return b.powerW; }},
    {"vistrel_battery_time_to_empty_seconds", kGauge,
     "Time until a discharging battery is empty, as the system estimates it.",
     [](const BatterySample& b) -> Reading { return b.timeToEmptyS; }},
    {"vistrel_battery_time_to_full_seconds", kGauge,
     "Time until a charging battery is full, as the system estimates it.",
     [](const BatterySample& b) -> Reading { return b.timeToFullS; }},
    {"vistrel_battery_cycles", kGauge, "Charge cycles a battery has been through.",
     [](const BatterySample& b) -> Reading { return b.cycles; }},
    {"vistrel_battery_health_ratio", kGauge,
     "Capacity a battery holds now as a share of its design capacity.",
     [](const BatterySample& b) -> Reading { return ratio(b.healthPct); }},
};

// Writes the table first, then the state, which does not fit a table because one battery gives
// several series.
void writeBatteries(Exposition& out, const QList<BatterySample>& batteries)
{
    writeFamilies(out, kBatteryFamilies, batteries,
                  nameLabels(batteries, "battery", Repeats::FirstReading));
    // A series a battery and state.
    out.family("vistrel_battery_state", kGauge,
               "Whether a battery is in this state (1) or not (0).");
    // A state missing from this list would show as 0 in all four series, so a new one has to be
    // added here as well.
    static const BatteryState states[] = {BatteryState::Charging, BatteryState::Discharging,
                                          BatteryState::Full, BatteryState::NotCharging};
    for (const BatterySample& battery : batteries) {
        // An unknown state writes nothing, since four zeros would claim that none of the states
        // applies. For batteries with the same name, the first with a known state therefore
        // supplies the series.
        if (battery.state == BatteryState::Unknown)
            continue;
        // Each state gets its series, not just the current one: a full battery gives 1 for Full
        // and 0 for the other three, so a series drops to 0 on a change rather than vanishing.
        for (const BatteryState state : states)
            out.add({{"battery", battery.name}, {"state", batteryStateName(state)}},
                    std::optional<double>(battery.state == state ? 1.0 : 0.0));
    }
}

const Family<TemperatureSample> kTemperatureFamilies[] = {
    {"vistrel_temperature_celsius", kGauge, "Temperature of a sensor.",
     [](const TemperatureSample& t) -> Reading { return t.tempC; }},
    {"vistrel_temperature_alarm", kGauge,
     "Whether the chip raises its alarm for a temperature sensor (1) or not (0).",
     [](const TemperatureSample& t) -> Reading { return oneOrZero(t.alarm); }},
};

// An input's reading in the family of its kind, none in the others.
std::optional<double> valueOfKind(const ElectricalSample& input, ElectricalKind kind)
{
    return input.kind == kind ? input.value : std::nullopt;
}

// A family a kind, since each has its unit; the power inputs are apart from
// vistrel_power_watts, whose series are parts of the machine by domain.
const Family<ElectricalSample> kElectricalFamilies[] = {
    {"vistrel_voltage_volts", kGauge, "Voltage a chip's sensor measures.",
     [](const ElectricalSample& e) -> Reading { return valueOfKind(e, ElectricalKind::Voltage); }},
    {"vistrel_current_amperes", kGauge, "Current a chip's sensor measures.",
     [](const ElectricalSample& e) -> Reading { return valueOfKind(e, ElectricalKind::Current); }},
    {"vistrel_sensor_power_watts", kGauge, "Power a chip's sensor measures.",
     [](const ElectricalSample& e) -> Reading { return valueOfKind(e, ElectricalKind::Power); }},
    {"vistrel_energy_joules_total", kCounter, "Energy a chip's sensor has counted.",
     [](const ElectricalSample& e) -> Reading { return valueOfKind(e, ElectricalKind::Energy); }},
};

void writeElectrical(Exposition& out, const QList<ElectricalSample>& electrical)
{
    writeFamilies(out, kElectricalFamilies, electrical,
                  nameLabels(electrical, "sensor", Repeats::FirstReading));
    // Inputs of different kinds may share a name: the kind is a label here.
    out.family("vistrel_electrical_alarm", kGauge,
               "Whether the chip raises its alarm for a voltage, current, power or energy "
               "input (1) or not (0).");
    for (const ElectricalSample& input : electrical) {
        const QString kind = electricalKindName(input.kind);
        if (!kind.isEmpty())
            out.add({{"sensor", input.name}, {"kind", kind}}, oneOrZero(input.alarm));
    }
}

const Family<PowerSample> kMains[] = {
    {"vistrel_mains_online", kGauge, "Whether the machine runs on mains power (1) or not (0).",
     [](const PowerSample& p) -> Reading { return oneOrZero(p.onMains); }},
};

void writePower(Exposition& out, const PowerSample& power)
{
    writeFamilies(out, kMains, power);
    // One family, a series a part of the machine.
    out.family("vistrel_power_watts", kGauge, "Power drawn by a part of the machine.");
    // The two domains are independent: a missing one leaves the other in place, and with both
    // missing the family is not written.
    out.add({{"domain", QStringLiteral("cpu_package")}}, power.cpuPackageW);
    out.add({{"domain", QStringLiteral("system")}}, power.systemW);
}

const Family<AgentFigures> kAgentFamilies[] = {
    {"vistrel_websocket_clients", kGauge, "WebSocket clients connected to the agent.",
     [](const AgentFigures& a) -> Reading {
         // A negative count is raised to 0 before the cast, which would otherwise turn -1 into
         // 18446744073709551615.
         return std::optional<quint64>(static_cast<quint64>(qMax(0, a.clients)));
     }},
    {"vistrel_samples_total", kCounter,
     "Ticks of the agent's sampling timer, the latest sample's number; while no client streams, "
     "a tick takes no sample and a scrape takes its own.",
     [](const AgentFigures& a) -> Reading { return std::optional<quint64>(a.samples); }},
    {"vistrel_last_collection_timestamp_seconds", kGauge,
     "When the agent took its latest sample, in seconds since 1970.",
     [](const AgentFigures& a) -> Reading {
         // An invalid time leaves the series out, so that it is not taken for a moment in 1970.
         if (!a.lastCollection.isValid())
             return std::optional<double>();
         // Division by a double keeps the milliseconds: 1700000000123 becomes 1700000000.123.
         return std::optional<double>(static_cast<double>(a.lastCollection.toMSecsSinceEpoch()) /
                                      1000.0);
     }},
    {"vistrel_last_collection_duration_seconds", kGauge,
     "How long the agent took to take its latest sample.",
     [](const AgentFigures& a) -> Reading { return a.lastCollectionSeconds; }},
    {"vistrel_sample_interval_seconds", kGauge,
     "The time the rate and ratio gauges cover: the interval between samples, or for a sample "
     "taken for a scrape, the time since the collection before it.",
     [](const AgentFigures& a) -> Reading { return a.sampleIntervalSeconds; }},
    {"process_cpu_seconds_total", kCounter, "Total user and system CPU time spent in seconds.",
     [](const AgentFigures& a) -> Reading { return a.process.cpuSeconds; }},
    {"process_resident_memory_bytes", kGauge, "Resident memory size in bytes.",
     [](const AgentFigures& a) -> Reading { return a.process.residentBytes; }},
    {"process_virtual_memory_bytes", kGauge, "Virtual memory size in bytes.",
     [](const AgentFigures& a) -> Reading { return a.process.virtualBytes; }},
    {"process_open_fds", kGauge, "Number of open file descriptors.",
     [](const AgentFigures& a) -> Reading { return a.process.openFds; }},
    {"process_max_fds", kGauge, "Maximum number of open file descriptors.",
     [](const AgentFigures& a) -> Reading { return a.process.maxFds; }},
    {"process_start_time_seconds", kGauge, "Start time of the process since unix epoch in seconds.",
     [](const AgentFigures& a) -> Reading { return a.process.startTimeSeconds; }},
};

// The control groups' own figures; the busiest processes have no series,
// since their names and ids would make series without end.
const Family<GroupSample> kGroupFamilies[] = {
    {"vistrel_group_cpu_seconds_total", kCounter, "CPU time used by the tasks of a control group.",
     [](const GroupSample& g) -> Reading { return g.cpuSeconds; }},
    {"vistrel_group_cpu_user_seconds_total", kCounter,
     "CPU time a control group's tasks used in user mode.",
     [](const GroupSample& g) -> Reading { return g.userSeconds; }},
    {"vistrel_group_cpu_system_seconds_total", kCounter,
     "CPU time a control group's tasks used in the kernel.",
     [](const GroupSample& g) -> Reading { return g.systemSeconds; }},
    {"vistrel_group_cpu_throttled_periods_total", kCounter,
     "Periods in which a control group's CPU limit held its tasks back.",
     [](const GroupSample& g) -> Reading { return g.throttledPeriods; }},
    {"vistrel_group_cpu_throttled_seconds_total", kCounter,
     "Time a control group's CPU limit held its tasks back.",
     [](const GroupSample& g) -> Reading { return g.throttledSeconds; }},
    {"vistrel_group_memory_bytes", kGauge, "Memory used by a control group, caches included.",
     [](const GroupSample& g) -> Reading { return g.memoryBytes; }},
    {"vistrel_group_memory_max_bytes", kGauge,
     "A control group's memory limit; no series when it has none.",
     [](const GroupSample& g) -> Reading { return g.memoryMaxBytes; }},
    {"vistrel_group_memory_anon_bytes", kGauge,
     "Anonymous memory of a control group (its tasks' own, not backed by files).",
     [](const GroupSample& g) -> Reading { return g.memoryAnonBytes; }},
    {"vistrel_group_memory_file_bytes", kGauge, "File-backed memory of a control group.",
     [](const GroupSample& g) -> Reading { return g.memoryFileBytes; }},
    {"vistrel_group_io_read_bytes_total", kCounter,
     "Bytes a control group read from block devices.",
     [](const GroupSample& g) -> Reading { return g.readBytes; }},
    {"vistrel_group_io_written_bytes_total", kCounter,
     "Bytes a control group wrote to block devices.",
     [](const GroupSample& g) -> Reading { return g.writtenBytes; }},
    {"vistrel_group_io_reads_total", kCounter, "Reads a control group made from block devices.",
     [](const GroupSample& g) -> Reading { return g.readOps; }},
    {"vistrel_group_io_writes_total", kCounter, "Writes a control group made to block devices.",
     [](const GroupSample& g) -> Reading { return g.writeOps; }},
    {"vistrel_group_pressure_cpu_waiting_seconds_total", kCounter,
     "Time some of a control group's tasks waited for a CPU.",
     [](const GroupSample& g) -> Reading { return g.pressure.cpuWaitingS; }},
    {"vistrel_group_pressure_cpu_stalled_seconds_total", kCounter,
     "Time all of a control group's tasks waited for a CPU.",
     [](const GroupSample& g) -> Reading { return g.pressure.cpuStalledS; }},
    {"vistrel_group_pressure_memory_waiting_seconds_total", kCounter,
     "Time some of a control group's tasks waited for memory.",
     [](const GroupSample& g) -> Reading { return g.pressure.memoryWaitingS; }},
    {"vistrel_group_pressure_memory_stalled_seconds_total", kCounter,
     "Time all of a control group's tasks waited for memory.",
     [](const GroupSample& g) -> Reading { return g.pressure.memoryStalledS; }},
    {"vistrel_group_pressure_io_waiting_seconds_total", kCounter,
     "Time some of a control group's tasks waited for I/O.",
     [](const GroupSample& g) -> Reading { return g.pressure.ioWaitingS; }},
    {"vistrel_group_pressure_io_stalled_seconds_total", kCounter,
     "Time all of a control group's tasks waited for I/O.",
     [](const GroupSample& g) -> Reading { return g.pressure.ioStalledS; }},
    {"vistrel_group_processes", kGauge, "Tasks (processes and threads) in a control group.",
     [](const GroupSample& g) -> Reading { return g.processes; }},
};

void writeGroups(Exposition& out, const QList<GroupSample>& groups)
{
    const ItemLabels labels =
        itemLabels(groups, Repeats::FirstItem, [](QByteArray& text, const GroupSample& g) {
            text += '{';
            appendLabel(text, "group", g.name);
            text += ',';
            appendLabel(text, "kind", groupKindName(g.kind));
            text += '}';
        });
    writeFamilies(out, kGroupFamilies, groups, labels);
}

// A count as an integer, as the kernel wrote it; any other value in its
// shortest form.
void appendReadValue(QByteArray& text, double value)
{
    constexpr double kExactUpTo = 9007199254740992.0; // 2^53
    if (std::trunc(value) == value && std::fabs(value) < kExactUpTo) {
        char digits[24];
        const std::to_chars_result end =
            std::to_chars(digits, digits + sizeof digits, qint64(value));
        text.append(digits, end.ptr - digits);
        return;
    }
    text += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

// A label value, escaped. Most are plain ASCII and are copied as they are,
// without a conversion of their own.
void appendLabelValue(QByteArray& text, const QString& value)
{
    const qsizetype at = text.size();
    text.resize(at + value.size());
    char* out = text.data() + at;
    for (const QChar c : value) {
        const char16_t unit = c.unicode();
        if (unit >= 0x80 || unit == u'\\' || unit == u'"' || unit == u'\n') {
            text.truncate(at);
            text += escapeLabelValue(value);
            return;
        }
        *out++ = char(unit);
    }
}

void writeRead(Exposition& out, const MetricFamily& family)
{
    out.readFamily(family);
    if (out.skips())
        return;
    QByteArray& text = out.text;
    // A family of one series has nothing to repeat.
    const bool mayRepeat = family.series.size() > 1;
    for (const MetricSeries& series : family.series) {
        if (!std::isfinite(series.value))
            continue;
        const qsizetype lineAt = out.beginRead();
        if (!series.labels.isEmpty()) {
            char separator = '{';
            for (const MetricLabel& label : series.labels) {
                text += separator;
                separator = ',';
                text += label.name;
                text += "=\"";
                appendLabelValue(text, label.value);
                text += '"';
            }
            text += '}';
        }
        if (mayRepeat && !out.endReadLabels(lineAt))
            continue;
        text += ' ';
        appendReadValue(text, series.value);
        text += '\n';
    }
}

// About what the families read for the scrape take as text, so that it is
// allocated once.
qsizetype readTextSize(const MetricFamilies& scraped)
{
    qsizetype size = 0;
    for (const MetricFamily& family : scraped) {
        size += family.help.size() + 2 * family.stem.size() + 32;
        for (const MetricSeries& series : family.series)
            size += family.stem.size() + 32 + 24 * series.labels.size();
    }
    return size;
}

} // namespace

// Works on the UTF-8 bytes. This cannot hit the middle of a character, because the bytes of a
// multi-byte character are all above the ASCII range that the three escaped ones lie in.
QByteArray escapeLabelValue(const QString& value)
{
    QByteArray utf8 = value.toUtf8();
    // Most names need nothing escaped.
    if (!utf8.contains('\\') && !utf8.contains('"') && !utf8.contains('\n'))
        return utf8;
    QByteArray escaped;
    // A lower bound only, as each escaped character takes two bytes; the array grows if needed.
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
                  const std::optional<Sample>& sample, const AgentFigures& agent,
                  const MetricFamilies& scraped, MetricNames names)
{
    const Naming naming(names, scraped);
    Exposition out(naming);
    out.text.reserve(16 * 1024 + readTextSize(scraped));
    writeHost(out, info, appVersion);
    if (sample) {
        {
            // Every member of the record, named: one added to Sample fails to
            // compile here until this writer has it too.
            [[maybe_unused]] const auto& [timestamp, seq, cpu, memory, gpus, volumes, devices,
                                          network, system, fans, batteries, temperatures,
                                          electrical, power, groups, topProcesses] = *sample;
        }
        writeCpu(out, sample->cpu);
        writeFamilies(out, kMemoryFamilies, sample->memory);
        writeGpus(out, sample->gpus);
        writeVolumes(out, sample->volumes);
        writeFamilies(out, kDiskFamilies, sample->devices,
                      nameLabels(sample->devices, "device", Repeats::FirstItem));
        writeFamilies(out, kNetworkFamilies, sample->network,
                      nameLabels(sample->network, "device", Repeats::FirstItem));
        writeFamilies(out, kSystemFamilies, sample->system);
        writeFamilies(out, kFanFamilies, sample->fans,
                      nameLabels(sample->fans, "fan", Repeats::FirstReading));
        writeBatteries(out, sample->batteries);
        writeFamilies(out, kTemperatureFamilies, sample->temperatures,
                      nameLabels(sample->temperatures, "sensor", Repeats::FirstReading));
        writeElectrical(out, sample->electrical);
        writePower(out, sample->power);
        writeGroups(out, sample->groups);
        writeFamilies(out, kAgentFamilies, agent);
    }
    for (const MetricFamily& family : scraped)
        writeRead(out, family);
    return out.text;
}

} // namespace metrics::prometheus
