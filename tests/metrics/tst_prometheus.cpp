/*
 * Checks the Prometheus text that the metrics formatter writes from host facts, an optional
 * sample, the agent's own figures and families read for a scrape. A test fills a sample or a list
 * of families, hands it to prometheus::format, directly or through exampleText() or render(), and
 * compares the bytes that come back. Whole layouts are compared with fixed texts, while single
 * readings are looked up by full series name with valueOf(). The _data functions supply rows to
 * the tests of the same name, and placeNamed() turns a row's text key into a setter and the series
 * it feeds. Those setters write into the first item of a list, so they need a sample from
 * emptyOfEach().
 */
#include "examplerecords.h"
#include "metrics/prometheus.h"

#include <QRegularExpression>
#include <QtTest>

#include <functional>
#include <limits>

using namespace metrics;

namespace {

// Non-finite readings for rows that expect a series to be left out, not written with NaN or Inf as
// its value.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

prometheus::AgentFigures exampleAgent()
{
    prometheus::AgentFigures agent;
    agent.clients = 3;
    agent.samples = 42;
    // Written in seconds with the milliseconds as a fraction: the expected text has 1741944413.589
    // for this time.
    agent.lastCollection = examples::timestamp();
    agent.lastCollectionSeconds = 0.0125;
    agent.sampleIntervalSeconds = 1.0;
    agent.process.cpuSeconds = 12.34;
    agent.process.residentBytes = 9437184;
    agent.process.virtualBytes = 420478976;
    agent.process.openFds = 17;
    agent.process.maxFds = 65536;
    agent.process.startTimeSeconds = 1741944000.25;
    return agent;
}

// Host, version and agent figures are the same with and without a sample, so the two example texts
// differ by nothing but what the sample brings.
QByteArray exampleText(const std::optional<Sample>& sample)
{
    // With no read families and no choice of names passed, format() writes the agent's own
    // vistrel_ names.
    return prometheus::format(examples::host(), QStringLiteral("9.0-0 beta"), sample,
                              exampleAgent());
}

// The series lines (not comments) of an exposition.
QList<QByteArray> seriesLines(const QByteArray& text)
{
    // Splitting at newlines leaves an empty last piece, because the text ends in a newline; the
    // test for empty lines drops it along with any blank line.
    QList<QByteArray> lines;
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            lines.append(line);
    return lines;
}

// The value of the one series that starts with `series`, or empty.
QByteArray valueOf(const QByteArray& text, const QByteArray& series)
{
    // Stays empty when no line matches, which is how the rows spell "left out". A second match
    // gives "twice", a text no number can equal, so a duplicate fails the comparison even when
    // both lines hold the same value.
    QByteArray found;
    for (const QByteArray& line : seriesLines(text)) {
        // The added space ends the name. Without it a search for vistrel_load1 would also match
        // the line "vistrel_load15 1.7".
        if (line.startsWith(series + ' ')) {
            if (!found.isEmpty())
                return "twice";
            // Skips the series and the one space after it, which leaves the number as it was
            // written.
            found = line.mid(series.size() + 1);
        }
    }
    return found;
}

// A sample with one of every list item and no reading at all.
Sample emptyOfEach()
{
    // The items carry names, since the names become labels, but no readings. The lists of volumes
    // and batteries stay empty, so a setter for one of those would first need an item added here.
    Sample s;
    // A default core is written with the label cpu="0", which the core rows of placeNamed() rely
    // on.
    s.cpu.cores.append(CoreSample{});
    GpuSample gpu;
    gpu.name = QStringLiteral("g");
    s.gpus.append(gpu);
    s.devices.append(DiskSample{QStringLiteral("sda"), {}, {}, {}});
    s.network.append(NetSample{QStringLiteral("eth0"), {}, {}});
    s.fans.append(FanSample{QStringLiteral("f"), {}, {}, {}, {}});
    s.temperatures.append(TemperatureSample{QStringLiteral("t"), {}, {}});
    // The kind has to be something, so it starts as Voltage; input() replaces it for rows about
    // another kind.
    s.electrical.append(ElectricalSample{QStringLiteral("in"), ElectricalKind::Voltage, {}, {}});
    return s;
}

// The whole text expected before the first sample, and the opening part of the text with one. It
// is compared byte for byte, so the order of families, the order of labels and the final newline
// all count.
const char kExampleHost[] = R"txt(# HELP vistrel_build_info The agent's version; always 1.
# TYPE vistrel_build_info gauge
vistrel_build_info{version="9.0-0 beta"} 1
# HELP vistrel_host_info The host the agent runs on; always 1.
# TYPE vistrel_host_info gauge
vistrel_host_info{host="studio-3",os="macOS Sonoma (14.4)",kernel="23.4.0",arch="arm64",cpu_model="Apple M1"} 1
# HELP vistrel_cpu_logical_cores Logical CPU cores of the host.
# TYPE vistrel_cpu_logical_cores gauge
vistrel_cpu_logical_cores 8
# HELP vistrel_gpu_info A GPU of the host; always 1.
# TYPE vistrel_gpu_info gauge
vistrel_gpu_info{gpu="0",name="Apple M1",vendor="apple",integrated="true"} 1
)txt";

// What follows kExampleHost once there is a sample. Readings the example lacks have no header
// either: there is no core frequency, GPU power or dropped-transmit family here, though the
// formatter knows all three. Percentages appear as ratios. The volume's used and available bytes
// add up to its size, 115686041600 + 378698754048 = 494384795648, so no blocks are kept back on
// it.
const char kExampleSample[] =
    R"txt(# HELP vistrel_cpu_usage_ratio Share of time all CPU cores were busy over the last sample interval (iowait counts as idle, steal as busy, where the system has them); take rate() of vistrel_cpu_seconds_total instead over longer ranges.
# TYPE vistrel_cpu_usage_ratio gauge
vistrel_cpu_usage_ratio 0.048
# HELP vistrel_cpu_core_usage_ratio Share of time a CPU core was busy over the last sample interval (iowait counts as idle, steal as busy, where the system has them).
# TYPE vistrel_cpu_core_usage_ratio gauge
vistrel_cpu_core_usage_ratio{cpu="0"} 0.1246
vistrel_cpu_core_usage_ratio{cpu="1"} 0.031
vistrel_cpu_core_usage_ratio{cpu="2"} 0
vistrel_cpu_core_usage_ratio{cpu="3"} 0.1
vistrel_cpu_core_usage_ratio{cpu="4"} 0.02
vistrel_cpu_core_usage_ratio{cpu="5"} 0.01
vistrel_cpu_core_usage_ratio{cpu="6"} 0.005
vistrel_cpu_core_usage_ratio{cpu="7"} 0.073
# HELP vistrel_cpu_seconds_total Seconds a CPU core has spent in each mode, as the kernel counts them.
# TYPE vistrel_cpu_seconds_total counter
vistrel_cpu_seconds_total{cpu="0",mode="user"} 81234.56
vistrel_cpu_seconds_total{cpu="0",mode="nice"} 0
vistrel_cpu_seconds_total{cpu="0",mode="system"} 40321.1
vistrel_cpu_seconds_total{cpu="0",mode="idle"} 234965.34
vistrel_cpu_seconds_total{cpu="1",mode="user"} 81235.56
vistrel_cpu_seconds_total{cpu="1",mode="nice"} 0
vistrel_cpu_seconds_total{cpu="1",mode="system"} 40322.1
vistrel_cpu_seconds_total{cpu="1",mode="idle"} 234966.34
# HELP vistrel_cpu_temperature_celsius CPU package temperature.
# TYPE vistrel_cpu_temperature_celsius gauge
vistrel_cpu_temperature_celsius 48.27
# HELP vistrel_load1 1-minute load average.
# TYPE vistrel_load1 gauge
vistrel_load1 1.524
# HELP vistrel_load5 5-minute load average.
# TYPE vistrel_load5 gauge
vistrel_load5 1.6069
# HELP vistrel_load15 15-minute load average.
# TYPE vistrel_load15 gauge
vistrel_load15 1.7
# HELP vistrel_memory_total_bytes Physical memory.
# TYPE vistrel_memory_total_bytes gauge
vistrel_memory_total_bytes 17179869184
# HELP vistrel_memory_used_bytes Physical memory in use.
# TYPE vistrel_memory_used_bytes gauge
vistrel_memory_used_bytes 12137577267
# HELP vistrel_memory_available_bytes Physical memory available to new work without swapping.
# TYPE vistrel_memory_available_bytes gauge
vistrel_memory_available_bytes 5042292917
# HELP vistrel_memory_free_bytes Physical memory not used at all.
# TYPE vistrel_memory_free_bytes gauge
vistrel_memory_free_bytes 215351296
# HELP vistrel_swap_total_bytes Swap space.
# TYPE vistrel_swap_total_bytes gauge
vistrel_swap_total_bytes 2147483648
# HELP vistrel_swap_used_bytes Swap space in use.
# TYPE vistrel_swap_used_bytes gauge
vistrel_swap_used_bytes 612368384
# HELP vistrel_gpu_utilization_ratio Share of time a GPU was busy.
# TYPE vistrel_gpu_utilization_ratio gauge
vistrel_gpu_utilization_ratio{gpu="0",name="Apple M1"} 0.0624
# HELP vistrel_gpu_memory_used_bytes Memory of a GPU in use.
# TYPE vistrel_gpu_memory_used_bytes gauge
vistrel_gpu_memory_used_bytes{gpu="0",name="Apple M1"} 1073741824
# HELP vistrel_gpu_temperature_celsius Temperature of a GPU.
# TYPE vistrel_gpu_temperature_celsius gauge
vistrel_gpu_temperature_celsius{gpu="0",name="Apple M1"} 45
# HELP vistrel_volume_size_bytes Size of a mounted volume.
# TYPE vistrel_volume_size_bytes gauge
vistrel_volume_size_bytes{device="/dev/disk3s1s1",fstype="apfs",mountpoint="/"} 494384795648
# HELP vistrel_volume_used_bytes Space in use on a mounted volume: its size less all free blocks, those kept for the administrator included.
# TYPE vistrel_volume_used_bytes gauge
vistrel_volume_used_bytes{device="/dev/disk3s1s1",fstype="apfs",mountpoint="/"} 115686041600
# HELP vistrel_volume_avail_bytes Space an ordinary user can still write on a mounted volume: the free blocks less those kept for the administrator.
# TYPE vistrel_volume_avail_bytes gauge
vistrel_volume_avail_bytes{device="/dev/disk3s1s1",fstype="apfs",mountpoint="/"} 378698754048
# HELP vistrel_disk_read_bytes_per_second Bytes read from a disk per second over the last sample interval; take rate() of vistrel_disk_read_bytes_total instead over longer ranges.
# TYPE vistrel_disk_read_bytes_per_second gauge
vistrel_disk_read_bytes_per_second{device="disk0"} 20480
# HELP vistrel_disk_write_bytes_per_second Bytes written to a disk per second over the last sample interval; take rate() of vistrel_disk_written_bytes_total instead over longer ranges.
# TYPE vistrel_disk_write_bytes_per_second gauge
vistrel_disk_write_bytes_per_second{device="disk0"} 1536000.4
# HELP vistrel_disk_read_bytes_total Bytes read from a disk.
# TYPE vistrel_disk_read_bytes_total counter
vistrel_disk_read_bytes_total{device="disk0"} 912345678848
# HELP vistrel_disk_written_bytes_total Bytes written to a disk.
# TYPE vistrel_disk_written_bytes_total counter
vistrel_disk_written_bytes_total{device="disk0"} 1234567890944
# HELP vistrel_disk_reads_completed_total Reads from a disk completed.
# TYPE vistrel_disk_reads_completed_total counter
vistrel_disk_reads_completed_total{device="disk0"} 51234567
# HELP vistrel_disk_writes_completed_total Writes to a disk completed.
# TYPE vistrel_disk_writes_completed_total counter
vistrel_disk_writes_completed_total{device="disk0"} 40123456
# HELP vistrel_disk_read_time_seconds_total Seconds all reads from a disk took.
# TYPE vistrel_disk_read_time_seconds_total counter
vistrel_disk_read_time_seconds_total{device="disk0"} 8123.456789
# HELP vistrel_disk_write_time_seconds_total Seconds all writes to a disk took.
# TYPE vistrel_disk_write_time_seconds_total counter
vistrel_disk_write_time_seconds_total{device="disk0"} 6012.5
# HELP vistrel_network_receive_bytes_per_second Bytes received on a network interface per second over the last sample interval; take rate() of vistrel_network_receive_bytes_total instead over longer ranges.
# TYPE vistrel_network_receive_bytes_per_second gauge
vistrel_network_receive_bytes_per_second{device="en0"} 5230.2
# HELP vistrel_network_transmit_bytes_per_second Bytes sent on a network interface per second over the last sample interval; take rate() of vistrel_network_transmit_bytes_total instead over longer ranges.
# TYPE vistrel_network_transmit_bytes_per_second gauge
vistrel_network_transmit_bytes_per_second{device="en0"} 812
# HELP vistrel_network_receive_bytes_total Bytes received on a network interface.
# TYPE vistrel_network_receive_bytes_total counter
vistrel_network_receive_bytes_total{device="en0"} 98765432109
# HELP vistrel_network_receive_packets_total Packets received on a network interface.
# TYPE vistrel_network_receive_packets_total counter
vistrel_network_receive_packets_total{device="en0"} 87654321
# HELP vistrel_network_receive_errs_total Receive errors on a network interface.
# TYPE vistrel_network_receive_errs_total counter
vistrel_network_receive_errs_total{device="en0"} 0
# HELP vistrel_network_receive_drop_total Received packets dropped on a network interface.
# TYPE vistrel_network_receive_drop_total counter
vistrel_network_receive_drop_total{device="en0"} 12
# HELP vistrel_network_transmit_bytes_total Bytes sent on a network interface.
# TYPE vistrel_network_transmit_bytes_total counter
vistrel_network_transmit_bytes_total{device="en0"} 12345678901
# HELP vistrel_network_transmit_packets_total Packets sent on a network interface.
# TYPE vistrel_network_transmit_packets_total counter
vistrel_network_transmit_packets_total{device="en0"} 23456789
# HELP vistrel_network_transmit_errs_total Transmit errors on a network interface.
# TYPE vistrel_network_transmit_errs_total counter
vistrel_network_transmit_errs_total{device="en0"} 3
# HELP vistrel_uptime_seconds Time since the host started.
# TYPE vistrel_uptime_seconds gauge
vistrel_uptime_seconds 356521
# HELP vistrel_processes Processes on the host.
# TYPE vistrel_processes gauge
vistrel_processes 612
# HELP vistrel_websocket_clients WebSocket clients connected to the agent.
# TYPE vistrel_websocket_clients gauge
vistrel_websocket_clients 3
# HELP vistrel_samples_total Ticks of the agent's sampling timer, the latest sample's number; while no client streams, a tick takes no sample and a scrape takes its own.
# TYPE vistrel_samples_total counter
vistrel_samples_total 42
# HELP vistrel_last_collection_timestamp_seconds When the agent took its latest sample, in seconds since 1970.
# TYPE vistrel_last_collection_timestamp_seconds gauge
vistrel_last_collection_timestamp_seconds 1741944413.589
# HELP vistrel_last_collection_duration_seconds How long the agent took to take its latest sample.
# TYPE vistrel_last_collection_duration_seconds gauge
vistrel_last_collection_duration_seconds 0.0125
# HELP vistrel_sample_interval_seconds The time the rate and ratio gauges cover: the interval between samples, or for a sample taken for a scrape, the time since the collection before it.
# TYPE vistrel_sample_interval_seconds gauge
vistrel_sample_interval_seconds 1
# HELP process_cpu_seconds_total Total user and system CPU time spent in seconds.
# TYPE process_cpu_seconds_total counter
process_cpu_seconds_total 12.34
# HELP process_resident_memory_bytes Resident memory size in bytes.
# TYPE process_resident_memory_bytes gauge
process_resident_memory_bytes 9437184
# HELP process_virtual_memory_bytes Virtual memory size in bytes.
# TYPE process_virtual_memory_bytes gauge
process_virtual_memory_bytes 420478976
# HELP process_open_fds Number of open file descriptors.
# TYPE process_open_fds gauge
process_open_fds 17
# HELP process_max_fds Maximum number of open file descriptors.
# TYPE process_max_fds gauge
process_max_fds 65536
# HELP process_start_time_seconds Start time of the process since unix epoch in seconds.
# TYPE process_start_time_seconds gauge
process_start_time_seconds 1741944000.25
)txt";

// One place in a sample that holds an optional double, and the series it
// feeds.
struct Place
{
    // Writes the row's value into the sample. It is empty in a default Place, which is how
    // readings() notices a key that placeNamed() does not know.
    std::function<void(Sample&, double)> set;
    // The full series name, labels included and in the order the formatter writes them, since
    // valueOf() compares text and does not parse labels.
    const char* series;
};

// The parts of emptyOfEach() a place can be in.
CpuSample& cpu(Sample& s)
{
    // Functions such as this one return a reference into the caller's sample, so that at() can
    // take the part as a plain function pointer and write through it.
    return s.cpu;
}
CoreSample& core(Sample& s)
{
    // Index 0 must exist. The functions for GPUs, disks and interfaces have the same need, and
    // emptyOfEach() meets it with one item in each of those lists.
    return s.cpu.cores[0];
}
MemorySample& memory(Sample& s)
{
    return s.memory;
}
GpuSample& gpu(Sample& s)
{
    return s.gpus[0];
}
DiskSample& disk(Sample& s)
{
    return s.devices[0];
}
NetSample& net(Sample& s)
{
    return s.network[0];
}

// An electrical input of the kind, its reading set from the row's value.
Place input(ElectricalKind kind, const char* series)
{
    // Kind and value are set together because the kind decides the family: the same 0.0004 goes to
    // vistrel_current_amperes as a Current, but would go to vistrel_voltage_volts if the kind were
    // left at Voltage. The lambda holds its own copy of the kind, as it outlives this call inside
    // the table.
    return {[kind](Sample& s, double v) {
                s.electrical[0].kind = kind;
                s.electrical[0].value = v;
            },
            series};
}

// An alarm, raised for any value but 0.
template <typename Item> Place alarm(QList<Item> Sample::*list, const char* series)
{
    // The item type is deduced from the list, so &Sample::fans makes it FanSample. A value of 0
    // stores false, which is still a reading and is written as 0; a list item whose alarm was not
    // set has no series.
    return {[list](Sample& s, double v) { (s.*list)[0].alarm = v != 0.0; }, series};
}

// A reading of one part, set from a double as the rows give it.
template <typename Part, typename Value>
Place at(Part& (*part)(Sample&), std::optional<Value> Part::*field, const char* series)
{
    // Value is deduced from the field, so one helper serves both fractional readings and whole
    // counts. The conversion drops a fraction for a whole-number field and is undefined there for
    // NaN or infinity, so rows with such values belong to floating-point fields. Counts pass
    // through a double on the way and are exact up to 2^53.
    return {[part, field](Sample& s, double v) { part(s).*field = Value(v); }, series};
}

// Maps the keys used in readings_data() to places. A new key needs an entry here, and its series
// must carry the labels emptyOfEach() gives: "g" for the GPU, "sda" for the disk, "eth0" for the
// interface, "f", "t" and "in" for the fan, the sensor and the electrical input.
Place placeNamed(const QByteArray& name)
{
    // Built on the first call and shared by the later ones; it is const, so no row can change what
    // another sees.
    static const QHash<QByteArray, Place> places{
        {"cpu.total_pct", at(cpu, &CpuSample::totalPct, "vistrel_cpu_usage_ratio")},
        {"cpu.temp_c", at(cpu, &CpuSample::tempC, "vistrel_cpu_temperature_celsius")},
        {"cpu.load",
         {[](Sample& s, double v) {
              // The three averages get the same value but the row looks up the 1-minute series
              // alone. The other two are still covered for NaN, because readings() searches the
              // whole text for it.
              s.cpu.loadAvg = LoadAverages{v, v, v};
          },
          "vistrel_load1"}},
        {"core.pct", at(core, &CoreSample::pct, "vistrel_cpu_core_usage_ratio{cpu=\"0\"}")},
        {"core.mhz", at(core, &CoreSample::mhz, "vistrel_cpu_core_frequency_hertz{cpu=\"0\"}")},
        {"gpu.util_pct",
         at(gpu, &GpuSample::utilPct, "vistrel_gpu_utilization_ratio{gpu=\"0\",name=\"g\"}")},
        {"gpu.temp_c",
         at(gpu, &GpuSample::tempC, "vistrel_gpu_temperature_celsius{gpu=\"0\",name=\"g\"}")},
        {"gpu.power_w",
         at(gpu, &GpuSample::powerW, "vistrel_gpu_power_watts{gpu=\"0\",name=\"g\"}")},
        {"disk.read", at(disk, &DiskSample::readBytesPerS,
                         "vistrel_disk_read_bytes_per_second{device=\"sda\"}")},
        {"disk.write", at(disk, &DiskSample::writeBytesPerS,
                          "vistrel_disk_write_bytes_per_second{device=\"sda\"}")},
        {"disk.busy", at(disk, &DiskSample::busyPct, "vistrel_disk_busy_ratio{device=\"sda\"}")},
        {"net.rx", at(net, &NetSample::rxBytesPerS,
                      "vistrel_network_receive_bytes_per_second{device=\"eth0\"}")},
        {"net.tx", at(net, &NetSample::txBytesPerS,
                      "vistrel_network_transmit_bytes_per_second{device=\"eth0\"}")},
        {"core.user_s",
         {[](Sample& s, double v) { s.cpu.cores[0].seconds[size_t(CpuMode::User)] = v; },
          "vistrel_cpu_seconds_total{cpu=\"0\",mode=\"user\"}"}},
        {"core.steal_s",
         {[](Sample& s, double v) { s.cpu.cores[0].seconds[size_t(CpuMode::Steal)] = v; },
          "vistrel_cpu_seconds_total{cpu=\"0\",mode=\"steal\"}"}},
        {"memory.free", at(memory, &MemorySample::freeBytes, "vistrel_memory_free_bytes")},
        {"memory.cached", at(memory, &MemorySample::cachedBytes, "vistrel_memory_cached_bytes")},
        {"memory.buffers", at(memory, &MemorySample::buffersBytes, "vistrel_memory_buffers_bytes")},
        {"disk.read_total",
         at(disk, &DiskSample::readBytesTotal, "vistrel_disk_read_bytes_total{device=\"sda\"}")},
        {"disk.writes_total", at(disk, &DiskSample::writesCompletedTotal,
                                 "vistrel_disk_writes_completed_total{device=\"sda\"}")},
        {"disk.io_s", at(disk, &DiskSample::ioTimeSecondsTotal,
                         "vistrel_disk_io_time_seconds_total{device=\"sda\"}")},
        {"disk.write_s", at(disk, &DiskSample::writeTimeSecondsTotal,
                            "vistrel_disk_write_time_seconds_total{device=\"sda\"}")},
        {"net.rx_total",
         at(net, &NetSample::rxBytesTotal, "vistrel_network_receive_bytes_total{device=\"eth0\"}")},
        {"net.tx_drop",
         at(net, &NetSample::txDropTotal, "vistrel_network_transmit_drop_total{device=\"eth0\"}")},
        {"fan.alarm", alarm(&Sample::fans, "vistrel_fan_alarm{fan=\"f\"}")},
        {"sensor.alarm", alarm(&Sample::temperatures, "vistrel_temperature_alarm{sensor=\"t\"}")},
        {"input.alarm",
         alarm(&Sample::electrical, "vistrel_electrical_alarm{sensor=\"in\",kind=\"voltage\"}")},
        {"input.volts", input(ElectricalKind::Voltage, "vistrel_voltage_volts{sensor=\"in\"}")},
        {"input.amperes", input(ElectricalKind::Current, "vistrel_current_amperes{sensor=\"in\"}")},
        {"input.watts", input(ElectricalKind::Power, "vistrel_sensor_power_watts{sensor=\"in\"}")},
        {"input.joules",
         input(ElectricalKind::Energy, "vistrel_energy_joules_total{sensor=\"in\"}")},
    };
    // An unknown key gives a default Place with an empty setter and a null series, so the caller
    // must check the setter before it uses either.
    return places.value(name);
}

// Default host and agent figures keep the text around the sample small: the two info families in
// front, and the client and sample counts behind.
QByteArray render(const Sample& sample)
{
    return prometheus::format(HostInfo{}, QStringLiteral("1"), sample, prometheus::AgentFigures{});
}

// Names of the families that have HELP lines, in order.
QList<QByteArray> familiesOf(const QByteArray& text)
{
    // Kept as a list and not a set, so that a comparison also checks the order and would show a
    // family described twice.
    QList<QByteArray> names;
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith("# HELP "))
            names.append(line.mid(7, line.indexOf(' ', 7) - 7));
    // The name starts after the 7 characters of "# HELP " and runs to the next space. In "# HELP
    // vistrel_load1 1-minute load average." that space is at 20, so 20 - 7 = 13 characters are
    // taken.
    return names;
}

} // namespace

// QtTest finds the private slots through the meta-object and runs them in the order declared. A
// slot ending in _data is not run as a test of its own but called first to supply rows to the slot
// whose name it extends, so the two names must stay in step.
class TestPrometheus : public QObject
{
    Q_OBJECT

private slots:
    void example();
    void beforeFirstSample();
    void nothingRead();
    void readings_data();
    void readings();
    void escapeLabelValue_data();
    void escapeLabelValue();
    void oddNamesStayOnOneLine();
    void repeatedSeriesAppearOnce();
    void repeatedLabels_data();
    void repeatedLabels();
    void wellFormed_data();
    void wellFormed();
    void hardwareFamilies();
    void usageFamilies();
    void namings_data();
    void namings();
    void hardwareStandIns_data();
    void hardwareStandIns();
    void readFamilies_data();
    void readFamilies();
};

// Compares the complete text, which pins things the narrower tests do not look at, such as the
// wording of the HELP lines and the order of the families.
void TestPrometheus::example()
{
    // The first constant is made a QByteArray because two character pointers cannot be added.
    QCOMPARE(exampleText(examples::sample()), QByteArray(kExampleHost) + kExampleSample);
}

// The agent's figures are filled in here too, with 3 clients and 42 samples, yet none of them may
// appear: the agent and process families wait for the first sample just as the sample's own do.
void TestPrometheus::beforeFirstSample()
{
    QCOMPARE(exampleText(std::nullopt), QByteArray(kExampleHost));
}

void TestPrometheus::nothingRead()
{
    // Only what is known without a reading: the info metrics, the volume
    // list's sizes (none here) and the agent's own figures.
    const QByteArray text = render(emptyOfEach());
    // The agent's last collection, its duration, the sample interval and the process figures are
    // missing from this list because default figures have no values for them. The order is part of
    // the check.
    QCOMPARE(familiesOf(text),
             (QList<QByteArray>{"vistrel_build_info", "vistrel_host_info",
                                "vistrel_websocket_clients", "vistrel_samples_total"}));
    // A count of 0 is a known value and is written, unlike a reading that is not there.
    QCOMPARE(valueOf(text, "vistrel_websocket_clients"), QByteArray("0"));
    QCOMPARE(valueOf(text, "vistrel_samples_total"), QByteArray("0"));
}

// The rows also fix how numbers are written. Most readings take the shorter of plain and exponent
// form, so 1e12 bytes a second is 1e+12 and 0.0004 amperes is 4e-04, while a byte count of 1e15
// keeps its sixteen digits.
void TestPrometheus::readings_data()
{
    // A key of the table in placeNamed(), not a series name.
    QTest::addColumn<QByteArray>("place");
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("expected"); // empty: left out

    struct Row
    {
        const char* place;
        // In the unit the sample holds, before the formatter converts it: 37.5 is a percentage and
        // is expected as 0.375, and 2400.5 is in megahertz and is expected as 2400500000 hertz.
        double value;
        // The exact text of the value. Empty means that neither the series nor its TYPE line may
        // appear.
        const char* expected;
    };
    // Percentages become ratios, megahertz hertz; the rest stays in the
    // unit it is read in.
    const Row rows[] = {
        {"cpu.total_pct", 37.5, "0.375"},
        {"cpu.total_pct", 100.0, "1"},
        {"cpu.total_pct", 0.0, "0"},
        {"cpu.total_pct", kNaN, ""},
        {"cpu.total_pct", kInf, ""},
        {"cpu.temp_c", 51.25, "51.25"},
        {"cpu.temp_c", -kInf, ""},
        {"cpu.load", 0.5, "0.5"},
        {"cpu.load", kNaN, ""},
        {"core.pct", 12.34, "0.1234"},
        {"core.pct", kNaN, ""},
        {"core.mhz", 2400.5, "2400500000"},
        {"core.mhz", kInf, ""},
        {"gpu.util_pct", 6.24, "0.0624"},
        {"gpu.temp_c", 45.0, "45"},
        {"gpu.power_w", 12.5, "12.5"},
        {"gpu.power_w", kNaN, ""},
        {"disk.read", 20480.0, "20480"},
        {"disk.write", 1536000.4, "1536000.4"},
        {"disk.busy", 50.0, "0.5"},
        {"disk.busy", kNaN, ""},
        {"net.rx", 1e12, "1e+12"},
        {"net.tx", 0.25, "0.25"},
        {"net.tx", kInf, ""},
        // Counters in their own units: seconds and whole counts, past 32 bits.
        {"core.user_s", 81234.56, "81234.56"},
        {"core.user_s", kNaN, ""},
        {"core.steal_s", 0.0, "0"},
        {"memory.free", 215351296.0, "215351296"},
        {"memory.cached", 0.0, "0"},
        {"memory.buffers", 4096.0, "4096"},
        {"disk.read_total", 1e15, "1000000000000000"},
        {"disk.writes_total", 4294967301.0, "4294967301"},
        {"disk.io_s", 4294967.296, "4294967.296"},
        {"disk.write_s", kInf, ""},
        {"net.rx_total", 4294967301.0, "4294967301"},
        {"net.tx_drop", 0.0, "0"},
        // Alarms as 0 or 1; electrical inputs in volts, amperes, watts and
        // joules as read, the energy a counter.
        {"fan.alarm", 1.0, "1"},
        {"fan.alarm", 0.0, "0"},
        {"sensor.alarm", 1.0, "1"},
        {"input.alarm", 0.0, "0"},
        {"input.alarm", 1.0, "1"},
        {"input.volts", 1.1844, "1.1844"},
        {"input.volts", -12.05, "-12.05"},
        {"input.volts", kNaN, ""},
        {"input.amperes", 0.0004, "4e-04"},
        {"input.amperes", kInf, ""},
        {"input.watts", 35.25, "35.25"},
        {"input.joules", 4294967301.125, "4294967301.125"},
        {"input.joules", -kInf, ""},
    };
    // The row's name joins key and value, as in "cpu.total_pct=37.5", so a failure shows which
    // reading broke. The strings are wrapped as QByteArray because the type put into a row must
    // match the type of its column.
    for (const Row& row : rows)
        QTest::addRow("%s=%g", row.place, row.value)
            << QByteArray(row.place) << row.value << QByteArray(row.expected);
}

// Sets one reading in a sample that has no others, so whatever the text holds beyond the fixed
// families comes from that reading.
void TestPrometheus::readings()
{
    QFETCH(QByteArray, place);
    QFETCH(double, value);
    QFETCH(QByteArray, expected);

    const Place where = placeNamed(place);
    // Stops the row on a mistyped key, before the empty setter is called or the null series is
    // read.
    QVERIFY(where.set);
    // A fresh sample for each row; the setter needs the list items in place.
    Sample sample = emptyOfEach();
    where.set(sample, value);
    const QByteArray text = render(sample);
    // An empty expectation matches valueOf()'s answer for a series that was not found, so written
    // and left-out readings share this one comparison.
    QCOMPARE(valueOf(text, where.series), expected);
    // Nothing stands in for a missing value anywhere.
    QVERIFY(!text.contains("NaN"));
    // The search minds upper and lower case, so the "info" in vistrel_build_info does not count as
    // an infinity.
    QVERIFY(!text.contains("Inf"));
    // Cuts off the labels, since a TYPE line names the family alone. A series without labels has
    // no brace and comes through whole.
    const QByteArray family = QByteArray(where.series).split('{').first();
    // The leading space and the newline tie the match to the complete TYPE line, so a longer
    // family name or another type cannot satisfy it.
    const QByteArray type = family.endsWith("_total") ? " counter\n" : " gauge\n";
    // A header must be there exactly when a value is expected. This holds because the sample has
    // no second reading that could bring the same family in.
    QCOMPARE(text.contains("# TYPE " + family + type), !expected.isEmpty());
}

// Three characters are escaped in a label value: backslash, double quote and newline. The rest
// must come out as the same UTF-8 bytes.
void TestPrometheus::escapeLabelValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("escaped");

    QTest::newRow("plain") << QStringLiteral("sda1") << QByteArray("sda1");
    // A null string gives an empty value; the comparison does not tell a null byte array from an
    // empty one.
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("backslash") << QStringLiteral("C:\\") << QByteArray("C:\\\\");
    QTest::newRow("quote") << QStringLiteral("say \"hi\"") << QByteArray("say \\\"hi\\\"");
    QTest::newRow("newline") << QStringLiteral("a\nb") << QByteArray("a\\nb");
    // Three characters in, six out. Escaping the backslash after the others would double the
    // backslashes they had just brought in.
    QTest::newRow("all three") << QStringLiteral("\\\"\n") << QByteArray("\\\\\\\"\\n");
    // A backslash followed by the letter n is ordinary text and becomes three characters, while a
    // real newline becomes two, so a reader can tell them apart.
    QTest::newRow("escape-looking text") << QStringLiteral("\\n") << QByteArray("\\\\n");
    // Everything else goes through as UTF-8, tabs and braces included.
    QTest::newRow("tab and braces") << QStringLiteral("a\t{b}=c,d") << QByteArray("a\t{b}=c,d");
    // The expected bytes are split into two literals because a hex escape takes as many hex digits
    // as follow it: in one piece, the "e" of "es" would be read as part of \xa9.
    QTest::newRow("non-ASCII") << QStringLiteral("Donn\u00e9es \U0001F4BE")
                               << QByteArray("Donn\xc3\xa9"
                                             "es \xf0\x9f\x92\xbe");
    // Only a newline ends a line in this format, so a carriage return needs no escape.
    QTest::newRow("carriage return") << QStringLiteral("a\rb") << QByteArray("a\rb");
}

void TestPrometheus::escapeLabelValue()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, escaped);
    QCOMPARE(prometheus::escapeLabelValue(value), escaped);
}

// Carries quotes, backslashes and a newline through a complete series line, where
// escapeLabelValue() is tested alone elsewhere. If the newline in the mount point were written
// raw, the line would break in two and valueOf() would find no line starting with the full label
// set.
void TestPrometheus::oddNamesStayOnOneLine()
{
    Sample sample;
    VolumeSample volume;
    volume.mount = QStringLiteral("/media/my \"disk\"\n2");
    volume.device = QStringLiteral("\\\\server\\share");
    volume.fs = QStringLiteral("cifs");
    // The three sizes do not add up, 1000 - 10 is not 5, so each expected value can come from its
    // own field alone and not from a calculation with the other two.
    volume.totalBytes = 1000;
    volume.usedBytes = 10;
    volume.availableBytes = 5;
    sample.volumes.append(volume);
    const QByteArray text = render(sample);
    // Labelled as node_exporter labels its file systems.
    const QByteArray labels = "{device=\"\\\\\\\\server\\\\share\",fstype=\"cifs\","
                              "mountpoint=\"/media/my \\\"disk\\\"\\n2\"}";
    QCOMPARE(valueOf(text, "vistrel_volume_size_bytes" + labels), QByteArray("1000"));
    QCOMPARE(valueOf(text, "vistrel_volume_used_bytes" + labels), QByteArray("10"));
    QCOMPARE(valueOf(text, "vistrel_volume_avail_bytes" + labels), QByteArray("5"));
    // A file system that does not count its nodes has no such series.
    QVERIFY(!text.contains("vistrel_volume_files"));
}

// Prometheus takes one value per label set in a scrape, so of the two disks named sda one must
// give way. The first is kept, with 1 and not 2, and sdb after them is untouched.
void TestPrometheus::repeatedSeriesAppearOnce()
{
    Sample sample;
    sample.devices.append(DiskSample{QStringLiteral("sda"), 1.0, {}, {}});
    sample.devices.append(DiskSample{QStringLiteral("sda"), 2.0, {}, {}});
    sample.devices.append(DiskSample{QStringLiteral("sdb"), 3.0, {}, {}});
    const QByteArray text = render(sample);
    QCOMPARE(valueOf(text, "vistrel_disk_read_bytes_per_second{device=\"sda\"}"), QByteArray("1"));
    QCOMPARE(valueOf(text, "vistrel_disk_read_bytes_per_second{device=\"sdb\"}"), QByteArray("3"));
}

// Two items with the same labels, the first without the reading the second
// has. Of cores, volumes, disks and interfaces the first item keeps the
// labels; of GPUs, fans, batteries, sensors and electrical inputs each
// family takes the first that has a reading there. Inputs of two kinds may
// share a name, and each keeps its alarm.
void TestPrometheus::repeatedLabels_data()
{
    // The samples are set up so that the two ways of settling a clash give different answers: a
    // missing reading in the first item either leaves the series out or lets the second item
    // supply it.
    QTest::addColumn<Sample>("sample");
    QTest::addColumn<QByteArray>("series");
    QTest::addColumn<QByteArray>("expected"); // empty: left out

    // Short names reused as label values across the samples; two items clash when their labels are
    // equal, whatever the names are.
    const QString sda = QStringLiteral("sda");
    const QString name = QStringLiteral("x");
    Sample cores;
    // Both cores have index 3. The first has no usage, and since it keeps the labels the second's
    // 50 is not used, so the usage series is left out. For the frequency the first has 1000 MHz,
    // which gives 1e+09 and not the second's 2e+09.
    cores.cpu.cores = {CoreSample{3, std::nullopt, 1000.0, {}}, CoreSample{3, 50.0, 2000.0, {}}};
    QTest::newRow("cores") << cores << QByteArray("vistrel_cpu_core_usage_ratio{cpu=\"3\"}")
                           << QByteArray();
    QTest::newRow("cores, first reading")
        << cores << QByteArray("vistrel_cpu_core_frequency_hertz{cpu=\"3\"}")
        << QByteArray("1e+09");
    Sample volumes;
    // The last number of the second volume is its available bytes, which the first lacks. The
    // first holds the labels, so the 5 must not appear.
    volumes.volumes = {VolumeSample{name, sda, name, 10, 1},
                       VolumeSample{name, sda, name, 20, 2, 5}};
    QTest::newRow("volumes")
        << volumes
        << QByteArray("vistrel_volume_avail_bytes{device=\"sda\",fstype=\"x\",mountpoint=\"x\"}")
        << QByteArray();
    Sample disks;
    // The first disk has a write rate but no read rate; the 2.0 read by the second must not fill
    // the gap.
    disks.devices = {DiskSample{sda, {}, 1.0, {}}, DiskSample{sda, 2.0, 3.0, {}}};
    QTest::newRow("disks") << disks
                           << QByteArray("vistrel_disk_read_bytes_per_second{device=\"sda\"}")
                           << QByteArray();
    Sample interfaces;
    // The first interface has no rates at all and still keeps the labels, so having no reading in
    // any family does not make room for the second.
    interfaces.network = {NetSample{name, {}, {}}, NetSample{name, 5.0, {}}};
    QTest::newRow("interfaces") << interfaces
                                << QByteArray(
                                       "vistrel_network_receive_bytes_per_second{device=\"x\"}")
                                << QByteArray();

    Sample gpus;
    GpuSample card;
    card.name = name;
    // Copies of one card have the same index and name, hence the same gpu="0",name="x" labels.
    gpus.gpus = {card, card};
    // The second card alone has a reading, and here it is taken: 50 percent becomes 0.5.
    gpus.gpus[1].utilPct = 50.0;
    QTest::newRow("GPUs") << gpus
                          << QByteArray("vistrel_gpu_utilization_ratio{gpu=\"0\",name=\"x\"}")
                          << QByteArray("0.5");
    Sample fans;
    // One family takes the second fan and the other the first. The first has no speed, so
    // vistrel_fan_speed_rpm is 1200, but it has a minimum, so vistrel_fan_min_rpm is 300 and not
    // 400.
    fans.fans = {FanSample{name, {}, 300.0, {}, {}}, FanSample{name, 1200.0, 400.0, {}, {}}};
    QTest::newRow("fans") << fans << QByteArray("vistrel_fan_speed_rpm{fan=\"x\"}")
                          << QByteArray("1200");
    QTest::newRow("fans, first reading")
        << fans << QByteArray("vistrel_fan_min_rpm{fan=\"x\"}") << QByteArray("300");
    Sample batteries;
    BatterySample battery;
    battery.name = name;
    // Two batteries without charge or state; the second is then given both, and both families must
    // take it.
    batteries.batteries = {battery, battery};
    batteries.batteries[1].chargePct = 50.0;
    batteries.batteries[1].state = BatteryState::Charging;
    QTest::newRow("batteries") << batteries
                               << QByteArray("vistrel_battery_charge_ratio{battery=\"x\"}")
                               << QByteArray("0.5");
    // A battery's state is spread over one series per state, so the clash has to be settled for
    // the whole group of series; the charging one must be 1 and appear once.
    QTest::newRow("battery states")
        << batteries << QByteArray("vistrel_battery_state{battery=\"x\",state=\"charging\"}")
        << QByteArray("1");
    Sample sensors;
    sensors.temperatures = {TemperatureSample{name, {}, {}}, TemperatureSample{name, 40.0, {}}};
    QTest::newRow("sensors") << sensors << QByteArray("vistrel_temperature_celsius{sensor=\"x\"}")
                             << QByteArray("40");
    // Changing the sample here does not touch the rows added above, because each row holds its own
    // copy.
    fans.fans[1].alarm = true;
    QTest::newRow("fan alarms") << fans << QByteArray("vistrel_fan_alarm{fan=\"x\"}")
                                << QByteArray("1");
    // An alarm that is known to be off counts as a reading. It wins over the first sensor, which
    // has no alarm at all, and is written as 0.
    sensors.temperatures[1].alarm = false;
    QTest::newRow("sensor alarms")
        << sensors << QByteArray("vistrel_temperature_alarm{sensor=\"x\"}") << QByteArray("0");
    Sample inputs;
    // Three inputs named x. The first voltage has neither value nor alarm, so the second supplies
    // 2.5 and an alarm of 0. The current's alarm has kind="current" among its labels, so it does
    // not clash with the voltage's and keeps its own 1.
    inputs.electrical = {ElectricalSample{name, ElectricalKind::Voltage, {}, {}},
                         ElectricalSample{name, ElectricalKind::Voltage, 2.5, false},
                         ElectricalSample{name, ElectricalKind::Current, 0.5, true}};
    QTest::newRow("inputs") << inputs << QByteArray("vistrel_voltage_volts{sensor=\"x\"}")
                            << QByteArray("2.5");
    QTest::newRow("input alarms") << inputs
                                  << QByteArray(
                                         "vistrel_electrical_alarm{sensor=\"x\",kind=\"voltage\"}")
                                  << QByteArray("0");
    QTest::newRow("input alarms of another kind")
        << inputs << QByteArray("vistrel_electrical_alarm{sensor=\"x\",kind=\"current\"}")
        << QByteArray("1");
}

void TestPrometheus::repeatedLabels()
{
    QFETCH(Sample, sample);
    QFETCH(QByteArray, series);
    QFETCH(QByteArray, expected);
    // valueOf() tells "twice" for a series written again.
    QCOMPARE(valueOf(render(sample), series), expected);
}

// Texts of quite different size go through the same grammar check, from the host lines alone to a
// sample with groups and processes, so a new family that breaks the format fails here even if it
// has no test of its own.
void TestPrometheus::wellFormed_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("example") << exampleText(examples::sample());
    QTest::newRow("before the first sample") << exampleText(std::nullopt);
    QTest::newRow("nothing read") << render(emptyOfEach());
    Sample odd = emptyOfEach();
    // Holds a quote, a backslash directly before a newline, a space and a closing brace. The brace
    // and the space are legal inside the quotes, but would cut the line short for a reader that
    // looked for the first one.
    odd.devices[0].name = QStringLiteral("we\"ird\\\nname }");
    // Without a reading the disk would have no series and its name would not be written at all.
    odd.devices[0].readBytesPerS = 1.0;
    QTest::newRow("odd device name") << render(odd);
    // The additions go into a copy of the example, so these families are checked together with the
    // ordinary ones and not by themselves.
    Sample laptop = examples::sample();
    examples::addHardware(laptop);
    QTest::newRow("fans, batteries, sensors, inputs and power") << render(laptop);
    Sample busy = examples::sample();
    examples::addUsage(busy);
    QTest::newRow("groups and processes") << render(busy);
}

// Walks the text once, remembering the family described last. A HELP line opens a family, a TYPE
// line for the same name must follow before any series, and a series line must carry that name.
void TestPrometheus::wellFormed()
{
    QFETCH(QByteArray, text);

    // Every line is a HELP, a TYPE or a series with a number; each family is
    // described once, before its series, and every series belongs to the
    // family described last.
    static const QRegularExpression help(
        QStringLiteral("^# HELP ((vistrel|process)_[a-z0-9_]+) [^\\n]+$"));
    // Gauge and counter are the two types accepted. Untyped families can come from those read for
    // a scrape, and no text with such families is passed to this test.
    static const QRegularExpression type(
        QStringLiteral("^# TYPE ((vistrel|process)_[a-z0-9_]+) (gauge|counter)$"));
    // A label value is a run of characters other than quote, backslash and newline, or one of the
    // three escapes. The number must start with a digit after an optional minus, which shuts out
    // NaN and Inf, and nothing may follow it, so a timestamp would fail too.
    static const QRegularExpression series(QStringLiteral(
        "^((vistrel|process)_[a-z0-9_]+)(\\{([a-z_]+=\"([^\"\\\\\\n]|\\\\[\\\\\"n])*\",?)*\\})? "
        "-?[0-9]+(\\.[0-9]+)?(e[+-][0-9]+)?$"));
    // The last line must be ended. The loop relies on this as well: it chops one character before
    // splitting, and without that the empty last piece would fail as a series.
    QVERIFY(text.endsWith('\n'));
    // Families that have had their HELP line. Finding a name here again means a family was split
    // in two or written twice.
    QSet<QString> described;
    QString current;
    // Set back to false by a HELP line and to true by its TYPE line, so series that follow a HELP
    // line directly are caught.
    bool typed = false;
    for (const QByteArray& line : text.chopped(1).split('\n')) {
        const QString l = QString::fromUtf8(line);
        if (const auto m = help.match(l); m.hasMatch()) {
            current = m.captured(1);
            QVERIFY2(!described.contains(current), line.constData());
            described.insert(current);
            typed = false;
        } else if (const auto t = type.match(l); t.hasMatch()) {
            // The TYPE line must be for the family whose HELP line was last seen.
            QCOMPARE(t.captured(1), current);
            typed = true;
        } else {
            // Whatever is not a HELP or TYPE line has to be a series, so blank lines and stray
            // comments fail here, with the line itself as the message.
            const auto s = series.match(l);
            QVERIFY2(s.hasMatch(), line.constData());
            // A series of another family between these would mean its group was interrupted.
            QCOMPARE(s.captured(1), current);
            QVERIFY(typed);
            // Counters, and only counters, end in _total.
            QCOMPARE(current.endsWith(QLatin1String("_total")),
                     text.contains("# TYPE " + current.toUtf8() + " counter"));
        }
    }
}

// The fans', batteries', sensors', electrical inputs' and power's families
// after the system's, in base units; a battery's state as one series a
// state, 1 for its own; an alarm as 0 or 1; nothing of a reading that is
// not there.
void TestPrometheus::hardwareFamilies()
{
    // The sample starts empty, so what precedes the fans in the text is nothing but the fixed info
    // families.
    Sample sample;
    examples::addHardware(sample);
    const QByteArray text = render(sample);
    // Comparing from this header to the end of the text checks that the hardware families follow
    // one another without a gap and that the agent's own come after them.
    const qsizetype from = text.indexOf("# HELP vistrel_fan_speed_rpm");
    // A missing header gives -1, and 0 would mean that the info families did not come first.
    QVERIFY(from > 0);
    // The gaps in this text matter as much as its lines. The fan "nct6798 fan2" has an alarm but
    // no speed, BAT1 has a state but no charge, and "k10temp Tctl" has a temperature but no alarm;
    // each appears just where it has a reading. A battery with a known state gets four series, one
    // of them 1.
    QCOMPARE(
        text.mid(from),
        QByteArray(R"txt(# HELP vistrel_fan_speed_rpm Speed of a fan, in revolutions per minute.
# TYPE vistrel_fan_speed_rpm gauge
vistrel_fan_speed_rpm{fan="thinkpad fan1"} 2900.4
# HELP vistrel_fan_min_rpm Lowest speed a fan is set to run at.
# TYPE vistrel_fan_min_rpm gauge
vistrel_fan_min_rpm{fan="thinkpad fan1"} 300
# HELP vistrel_fan_max_rpm Highest speed a fan runs at.
# TYPE vistrel_fan_max_rpm gauge
vistrel_fan_max_rpm{fan="thinkpad fan1"} 5200
# HELP vistrel_fan_alarm Whether the chip raises its alarm for a fan (1) or not (0).
# TYPE vistrel_fan_alarm gauge
vistrel_fan_alarm{fan="thinkpad fan1"} 0
vistrel_fan_alarm{fan="nct6798 fan2"} 1
# HELP vistrel_battery_charge_ratio Charge of a battery, 0 to 1.
# TYPE vistrel_battery_charge_ratio gauge
vistrel_battery_charge_ratio{battery="BAT0"} 0.8125
# HELP vistrel_battery_power_watts Power flowing into a charging or out of a discharging battery.
# TYPE vistrel_battery_power_watts gauge
vistrel_battery_power_watts{battery="BAT0"} 8.14
# HELP vistrel_battery_time_to_empty_seconds Time until a discharging battery is empty, as the system estimates it.
# TYPE vistrel_battery_time_to_empty_seconds gauge
vistrel_battery_time_to_empty_seconds{battery="BAT0"} 18000
# HELP vistrel_battery_cycles Charge cycles a battery has been through.
# TYPE vistrel_battery_cycles gauge
vistrel_battery_cycles{battery="BAT0"} 212
# HELP vistrel_battery_health_ratio Capacity a battery holds now as a share of its design capacity.
# TYPE vistrel_battery_health_ratio gauge
vistrel_battery_health_ratio{battery="BAT0"} 0.87719
# HELP vistrel_battery_state Whether a battery is in this state (1) or not (0).
# TYPE vistrel_battery_state gauge
vistrel_battery_state{battery="BAT0",state="charging"} 0
vistrel_battery_state{battery="BAT0",state="discharging"} 1
vistrel_battery_state{battery="BAT0",state="full"} 0
vistrel_battery_state{battery="BAT0",state="not_charging"} 0
vistrel_battery_state{battery="BAT1",state="charging"} 0
vistrel_battery_state{battery="BAT1",state="discharging"} 0
vistrel_battery_state{battery="BAT1",state="full"} 0
vistrel_battery_state{battery="BAT1",state="not_charging"} 1
# HELP vistrel_temperature_celsius Temperature of a sensor.
# TYPE vistrel_temperature_celsius gauge
vistrel_temperature_celsius{sensor="k10temp Tctl"} 61.5
vistrel_temperature_celsius{sensor="nvme Composite"} 38.85
# HELP vistrel_temperature_alarm Whether the chip raises its alarm for a temperature sensor (1) or not (0).
# TYPE vistrel_temperature_alarm gauge
vistrel_temperature_alarm{sensor="nvme Composite"} 1
vistrel_temperature_alarm{sensor="nvme Composite 2"} 0
# HELP vistrel_voltage_volts Voltage a chip's sensor measures.
# TYPE vistrel_voltage_volts gauge
vistrel_voltage_volts{sensor="nct6798 Vcore"} 1.1844
vistrel_voltage_volts{sensor="nct6798 +12V"} 11.9
vistrel_voltage_volts{sensor="ina3221 CH1"} 5.02
# HELP vistrel_current_amperes Current a chip's sensor measures.
# TYPE vistrel_current_amperes gauge
vistrel_current_amperes{sensor="ina3221 CH1"} 0.4567
# HELP vistrel_sensor_power_watts Power a chip's sensor measures.
# TYPE vistrel_sensor_power_watts gauge
vistrel_sensor_power_watts{sensor="amdgpu PPT"} 35.25
# HELP vistrel_energy_joules_total Energy a chip's sensor has counted.
# TYPE vistrel_energy_joules_total counter
vistrel_energy_joules_total{sensor="amdgpu energy1"} 123456.7891
# HELP vistrel_electrical_alarm Whether the chip raises its alarm for a voltage, current, power or energy input (1) or not (0).
# TYPE vistrel_electrical_alarm gauge
vistrel_electrical_alarm{sensor="nct6798 Vcore",kind="voltage"} 0
vistrel_electrical_alarm{sensor="nct6798 +12V",kind="voltage"} 1
vistrel_electrical_alarm{sensor="ina3221 CH1",kind="current"} 0
# HELP vistrel_mains_online Whether the machine runs on mains power (1) or not (0).
# TYPE vistrel_mains_online gauge
vistrel_mains_online 0
# HELP vistrel_power_watts Power drawn by a part of the machine.
# TYPE vistrel_power_watts gauge
vistrel_power_watts{domain="cpu_package"} 12.345
# HELP vistrel_websocket_clients WebSocket clients connected to the agent.
# TYPE vistrel_websocket_clients gauge
vistrel_websocket_clients 0
# HELP vistrel_samples_total Ticks of the agent's sampling timer, the latest sample's number; while no client streams, a tick takes no sample and a scrape takes its own.
# TYPE vistrel_samples_total counter
vistrel_samples_total 0
)txt"));
}

// The groups' figures, labelled with the group and its kind, in their
// units; a figure a group's controllers do not give has no series; the
// busiest processes have none at all.
void TestPrometheus::usageFamilies()
{
    // Looks up chosen series and does not compare the whole text, so the order of the group
    // families is left to other checks.
    Sample sample;
    examples::addUsage(sample);
    const QByteArray text = render(sample);
    // The label sets are kept apart from the family names because each is reused. The order, group
    // before kind, must match what the formatter writes.
    const QByteArray nginx = R"({group="system.slice/nginx.service",kind="service"})";
    const QByteArray slice = R"({group="system.slice",kind="slice"})";
    const QByteArray container =
        R"({group="machine.slice/libpod-3f2a9c81d04b5e6f.scope",kind="container"})";
    const struct
    {
        // Family name and label set joined, as valueOf() wants them.
        QByteArray series;
        QByteArray value; // empty: no series
    } rows[] = {
        {"vistrel_group_cpu_seconds_total" + nginx, "801.25"},
        {"vistrel_group_cpu_user_seconds_total" + nginx, "700.5"},
        {"vistrel_group_cpu_system_seconds_total" + nginx, "100.75"},
        {"vistrel_group_cpu_throttled_periods_total" + nginx, "3"},
        {"vistrel_group_cpu_throttled_seconds_total" + nginx, "0.0045"},
        {"vistrel_group_memory_bytes" + nginx, "58720256"},
        {"vistrel_group_memory_max_bytes" + nginx, "268435456"},
        {"vistrel_group_memory_anon_bytes" + nginx, "20480000"},
        {"vistrel_group_memory_file_bytes" + nginx, "36864000"},
        {"vistrel_group_io_read_bytes_total" + nginx, "90112"},
        {"vistrel_group_io_written_bytes_total" + nginx, "4096000"},
        {"vistrel_group_io_reads_total" + nginx, "22"},
        {"vistrel_group_io_writes_total" + nginx, "1000"},
        {"vistrel_group_pressure_cpu_waiting_seconds_total" + nginx, "1.5"},
        {"vistrel_group_pressure_io_stalled_seconds_total" + nginx, "0.25"},
        {"vistrel_group_pressure_memory_waiting_seconds_total" + nginx, ""},
        {"vistrel_group_processes" + nginx, "5"},
        {"vistrel_group_processes" + slice, "38"},
        {"vistrel_group_memory_max_bytes" + slice, ""},
        {"vistrel_group_cpu_seconds_total" + container, "44"},
        {"vistrel_group_memory_bytes" + container, ""},
    };
    // Empty values check the gaps: the nginx group has no memory pressure, the slice no memory
    // limit and the container no memory figure. For nginx the CPU times agree, 700.5 user and
    // 100.75 system making 801.25.
    for (const auto& row : rows)
        QCOMPARE(valueOf(text, row.series), row.value);
    // The sample may hold processes, but their ids, users and names must not turn into labels.
    QVERIFY(!text.contains("pid="));
    QVERIFY(!text.contains("www-data"));
    // With the closing quote the search finds a label value that ends in systemd, not one that
    // merely contains it.
    QVERIFY(!text.contains("systemd\""));
}

// Families read for a scrape beside a sample's: under the agent's names
// added where the name is new; under node_exporter's standing in for the
// sample's families that say the same, and node_exporter's stems renamed.
void TestPrometheus::namings_data()
{
    // The enum travels as an int, and namings() turns it back into a MetricNames.
    QTest::addColumn<int>("names");
    // Beginnings of lines. Where a value matters it is part of the text; where it does not, the
    // entry ends at the brace or the space.
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    // The read memory_MemTotal_bytes stands next to the sample's vistrel_memory_total_bytes
    // because the names differ. The read load1 would have the name of one of the sample's own
    // families, so the sample's 1.524 stays and the read 9 is dropped.
    QTest::newRow("vistrel")
        << int(prometheus::MetricNames::Vistrel)
        << QStringList{"vistrel_memory_total_bytes 17179869184",
                       "vistrel_memory_MemTotal_bytes 16777216000",
                       "vistrel_forks_total 123456789012",
                       "vistrel_boot_time_seconds 1500000000",
                       "vistrel_load1 1.524",
                       "vistrel_volume_size_bytes{",
                       "vistrel_cpu_usage_ratio ",
                       "vistrel_host_info{",
                       "vistrel_sample_interval_seconds 1",
                       "process_open_fds 17",
                       "vistrel_filesystem_readonly{device=\"tmpfs\",fstype=\"tmpfs\","
                       "mountpoint=\"/run\"} 0"}
        << QStringList{"node_", "vistrel_load1 9"};
    // Here the read value wins and node_load1 is 9. A single read family can replace several of
    // the sample's: the entry "vistrel_load1" in the absent list also matches vistrel_load15, so
    // both must be gone. The rates, such as vistrel_disk_read_bytes_per_second, stay beside
    // node_disk_read_bytes_total because they say something else.
    QTest::newRow("node")
        << int(prometheus::MetricNames::Node)
        << QStringList{"node_memory_MemTotal_bytes 16777216000",
                       "node_forks_total 123456789012",
                       "node_load1 9",
                       "node_boot_time_seconds 1500000000",
                       "node_entropy_pool_size_bits 1.5e+300",
                       "node_disk_read_bytes_total{device=\"nvme0n1\"}",
                       "vistrel_cpu_usage_ratio ",
                       "vistrel_disk_read_bytes_per_second{",
                       "vistrel_host_info{",
                       "vistrel_sample_interval_seconds 1",
                       "process_open_fds 17",
                       "node_filesystem_readonly{device=\"tmpfs\",fstype=\"tmpfs\","
                       "mountpoint=\"/run\"} 0"}
        << QStringList{"vistrel_memory_",     "vistrel_swap_",    "vistrel_volume_",
                       "vistrel_load1",       "node_load1 1.524", "vistrel_disk_read_bytes_total",
                       "vistrel_forks_total", "vistrel_boot_time"};
}

void TestPrometheus::namings()
{
    QFETCH(int, names);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    // The names are added without a prefix; format() puts vistrel_ or node_ in front according to
    // the naming chosen.
    MetricFamilies read;
    addFamily(read, "memory_MemTotal_bytes", "Memory.").add(16777216000.0);
    // A value of 0 is enough for a family to count as read: under the node names the sample's swap
    // families must give way to it.
    addFamily(read, "memory_SwapTotal_bytes", "Swap.").add(0);
    addFamily(read, "forks_total", "Forks.", MetricType::Counter).add(123456789012.0);
    // Already a family of the sample's under the agent's names.
    addFamily(read, "load1", "Load.").add(9);
    // This reference is used again after another family has been added, so MetricFamilies must
    // leave references to its earlier families valid as it grows.
    MetricFamily& boot = addFamily(read, "boot_time_seconds", "Boot.");
    boot.add(1.5e9);
    addFamily(read, "entropy_pool_size_bits", "Pool.").add(1.5e300);
    boot.add(kNaN); // left out, and with it the family when it has nothing else
    addFamily(read, "filesystem_size_bytes", "Size.")
        .add({{"device", "tmpfs"}, {"fstype", "tmpfs"}, {"mountpoint", "/run"}}, 1e6);
    addFamily(read, "filesystem_readonly", "Read-only.")
        .add({{"device", "tmpfs"}, {"fstype", "tmpfs"}, {"mountpoint", "/run"}}, 0);
    // The device differs from the sample's disk0. Families are replaced by name and not by device,
    // so under the node names the sample's vistrel_disk_read_bytes_total goes altogether.
    addFamily(read, "disk_read_bytes_total", "Read.", MetricType::Counter)
        .add({{"device", "nvme0n1"}}, 4096);

    const QByteArray text =
        prometheus::format(examples::host(), QStringLiteral("1"), examples::sample(),
                           exampleAgent(), read, prometheus::MetricNames(names));
    // The newline in front ties each entry to the start of a line, so text inside a HELP line
    // cannot satisfy it.
    for (const QString& line : present)
        QVERIFY2(text.contains("\n" + line.toUtf8()), qPrintable(line));
    // The first line of the text has no newline before it and needs the second test.
    for (const QString& part : absent)
        QVERIFY2(!text.contains("\n" + part.toUtf8()) && !text.startsWith(part.toUtf8()),
                 qPrintable(part));
    // Every family has its header once, before its first series.
    QSet<QByteArray> typed;
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("# TYPE ")) {
            // A TYPE line splits at its spaces into "#", "TYPE", the name and the type, so the
            // name is piece 2.
            const QByteArray name = line.split(' ').at(2);
            // This is where a read family with the name of one of the sample's would show up, as a
            // second header.
            QVERIFY2(!typed.contains(name), name.constData());
            typed.insert(name);
        } else if (!line.isEmpty() && !line.startsWith('#')) {
            // The name ends at the brace if there is one. Cutting at the first space would go
            // wrong for vistrel_host_info, whose os label "macOS Sonoma (14.4)" has a space inside
            // the quotes.
            const qsizetype end = line.indexOf(line.contains('{') ? '{' : ' ');
            QVERIFY2(typed.contains(line.left(end)), line.constData());
        }
    }
}

// Under node_exporter's names a hardware family read for the scrape stands
// for the sample's families that say the same, and only for those; under the
// agent's names it stands for none.
void TestPrometheus::hardwareStandIns_data()
{
    // The name of the one family read, without prefix. It is followed by the sample's families
    // that it must displace and some close relatives that it must leave alone.
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<QStringList>("kept");
    // One family of fan speeds displaces the limits and the alarm as well, though nothing is read
    // in their place.
    QTest::newRow("fans") << QByteArray("hwmon_fan_rpm")
                          << QStringList{"vistrel_fan_speed_rpm", "vistrel_fan_min_rpm",
                                         "vistrel_fan_max_rpm", "vistrel_fan_alarm"}
                          << QStringList{"vistrel_temperature_celsius", "vistrel_voltage_volts"};
    QTest::newRow("temperatures") << QByteArray("hwmon_temp_celsius")
                                  << QStringList{"vistrel_temperature_celsius",
                                                 "vistrel_temperature_alarm"}
                                  << QStringList{"vistrel_fan_speed_rpm",
                                                 "vistrel_cpu_usage_ratio"};
    // The electrical alarm stays because it also covers current, power and energy inputs, which a
    // family of voltages does not replace.
    QTest::newRow("voltages") << QByteArray("hwmon_in_volts")
                              << QStringList{"vistrel_voltage_volts"}
                              << QStringList{"vistrel_current_amperes", "vistrel_electrical_alarm"};
    QTest::newRow("currents") << QByteArray("hwmon_curr_amps")
                              << QStringList{"vistrel_current_amperes"}
                              << QStringList{"vistrel_voltage_volts"};
    // Two power families are told apart: vistrel_sensor_power_watts holds what chips' sensors
    // measure and goes, while vistrel_power_watts is given per part of the machine and stays.
    QTest::newRow("power") << QByteArray("hwmon_power_watt")
                           << QStringList{"vistrel_sensor_power_watts"}
                           << QStringList{"vistrel_power_watts", "vistrel_energy_joules_total"};
    QTest::newRow("average power")
        << QByteArray("hwmon_power_average_watt") << QStringList{"vistrel_sensor_power_watts"}
        << QStringList{"vistrel_power_watts"};
    QTest::newRow("energy") << QByteArray("hwmon_energy_joule_total")
                            << QStringList{"vistrel_energy_joules_total"}
                            << QStringList{"vistrel_sensor_power_watts"};
    // Batteries and mains are displaced separately, although both read families begin with
    // power_supply_; the next row checks the reverse.
    QTest::newRow("batteries") << QByteArray("power_supply_info")
                               << QStringList{"vistrel_battery_charge_ratio",
                                              "vistrel_battery_state", "vistrel_battery_cycles"}
                               << QStringList{"vistrel_mains_online"};
    QTest::newRow("mains") << QByteArray("power_supply_online")
                           << QStringList{"vistrel_mains_online"}
                           << QStringList{"vistrel_battery_charge_ratio"};
    // Nothing is displaced here, so the sample's sensor temperatures appear next to the read
    // thermal zones.
    QTest::newRow("zones") << QByteArray("thermal_zone_temp") << QStringList{}
                           << QStringList{"vistrel_temperature_celsius", "vistrel_fan_speed_rpm"};
}

void TestPrometheus::hardwareStandIns()
{
    QFETCH(QByteArray, read);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, kept);
    Sample sample = examples::sample();
    // Supplies readings for the hardware families. Without them a family would be absent under
    // both namings, and its absence under the node names would prove nothing.
    examples::addHardware(sample);
    MetricFamilies families;
    // One series with a made-up label is enough, as the family's name decides what is displaced
    // and not its labels or values.
    addFamily(families, read, "Read.").add({{"chip", "c"}}, 1);
    // Formats the same sample and families under either naming, so a difference between the two
    // texts comes from the naming alone.
    const auto text = [&](prometheus::MetricNames names) {
        return prometheus::format(examples::host(), QStringLiteral("1"), sample, exampleAgent(),
                                  families, names);
    };
    const QByteArray node = text(prometheus::MetricNames::Node);
    const QByteArray own = text(prometheus::MetricNames::Vistrel);
    // The read family itself must be there; otherwise the sample's families would have gone with
    // nothing in their place.
    QVERIFY(node.contains("\nnode_" + read + "{chip=\"c\"} 1\n"));
    // Under the agent's names both lists must be present, which also shows that the sample really
    // has them. The space after the name keeps a longer family name from matching.
    for (const QString& family : gone + kept)
        QVERIFY2(own.contains("\n# TYPE " + family.toUtf8() + ' '), qPrintable(family));
    for (const QString& family : gone)
        QVERIFY2(!node.contains("\n# TYPE " + family.toUtf8() + ' '), qPrintable(family));
    for (const QString& family : kept)
        QVERIFY2(node.contains("\n# TYPE " + family.toUtf8() + ' '), qPrintable(family));
}

// The families read for a scrape, written as they come: labels escaped where
// they need it, a repeated label set once, counts as integers, non-finite
// values and families left with no series left out.
void TestPrometheus::readFamilies_data()
{
    // Here the families go in without a sample, so the expected text is theirs alone.
    QTest::addColumn<MetricFamilies>("families");
    QTest::addColumn<QByteArray>("expected");

    MetricFamilies plain;
    // No type is given, and gauge is expected.
    addFamily(plain, "a", "A.").add(3);
    addFamily(plain, "b_total", "B.", MetricType::Counter).add({{"x", "1"}, {"y", "z"}}, 2.5);
    // The untyped type and a negative whole number, written without a fraction.
    addFamily(plain, "c", "C.", MetricType::Untyped).add(-7);
    QTest::newRow("plain") << plain
                           << QByteArray("# HELP node_a A.\n# TYPE node_a gauge\nnode_a 3\n"
                                         "# HELP node_b_total B.\n# TYPE node_b_total counter\n"
                                         "node_b_total{x=\"1\",y=\"z\"} 2.5\n"
                                         "# HELP node_c C.\n# TYPE node_c untyped\nnode_c -7\n");

    MetricFamilies numbers;
    MetricFamily& big = addFamily(numbers, "n", "N.");
    // Whole numbers are written digit by digit as far as a double can count in steps of one: 2^53,
    // or 9007199254740992, is the last value here in plain digits, and 1e20 takes an exponent.
    // Negative zero loses its sign. The label is the number of series so far, 0 to 5, which keeps
    // the label sets distinct so that none is dropped as a repeat.
    for (const double value : {9007199254740991.0, 9007199254740992.0, 1e20, -0.0, 0.1, 1e-7})
        big.add({{"v", QString::number(big.series.size())}}, value);
    QTest::newRow("numbers") << numbers
                             << QByteArray("# HELP node_n N.\n# TYPE node_n gauge\n"
                                           "node_n{v=\"0\"} 9007199254740991\n"
                                           "node_n{v=\"1\"} 9007199254740992\n"
                                           "node_n{v=\"2\"} 1e+20\n"
                                           "node_n{v=\"3\"} 0\n"
                                           "node_n{v=\"4\"} 0.1\n"
                                           "node_n{v=\"5\"} 1e-07\n");

    MetricFamilies escaped;
    MetricFamily& odd = addFamily(escaped, "e", "E.");
    // A label set may differ from series to series in its names as well as its values: this one
    // has path and the next has name.
    odd.add({{"path", QStringLiteral("/a \"b\"\n\\c")}}, 1);
    odd.add({{"name", QStringLiteral("Wärme €")}}, 2);
    QTest::newRow("escaped") << escaped
                             << QByteArray("# HELP node_e E.\n# TYPE node_e gauge\n"
                                           "node_e{path=\"/a \\\"b\\\"\\n\\\\c\"} 1\n"
                                           "node_e{name=\"W\xc3\xa4rme \xe2\x82\xac\"} 2\n");

    MetricFamilies repeated;
    // Of five series three remain. The second sda, with 3, repeats the labels of the first and is
    // dropped, and so is the 5, because having no labels is itself a label set that the 4 has
    // already taken.
    MetricFamily& twice = addFamily(repeated, "r", "R.");
    twice.add({{"d", "sda"}}, 1);
    twice.add({{"d", "sdb"}}, 2);
    twice.add({{"d", "sda"}}, 3);
    twice.add(4);
    twice.add(5);
    // The same labels in another family are that family's own.
    addFamily(repeated, "s", "S.").add({{"d", "sda"}}, 6);
    QTest::newRow("repeated") << repeated
                              << QByteArray("# HELP node_r R.\n# TYPE node_r gauge\n"
                                            "node_r{d=\"sda\"} 1\nnode_r{d=\"sdb\"} 2\nnode_r 4\n"
                                            "# HELP node_s S.\n# TYPE node_s gauge\n"
                                            "node_s{d=\"sda\"} 6\n");

    MetricFamilies unread;
    // Both values are non-finite, so no series is left and the family must not leave a bare header
    // behind.
    MetricFamily& nan = addFamily(unread, "u", "U.");
    nan.add({{"d", "a"}}, qQNaN());
    nan.add({{"d", "b"}}, qInf());
    // A value that is left out does not use up its labels. The NaN comes first with d="a", and the
    // 8 after it with the same label must still be written.
    MetricFamily& later = addFamily(unread, "w", "W.");
    later.add({{"d", "a"}}, qQNaN());
    later.add({{"d", "a"}}, 8);
    QTest::newRow("not finite") << unread
                                << QByteArray("# HELP node_w W.\n# TYPE node_w gauge\n"
                                              "node_w{d=\"a\"} 8\n");
}

// Subtracts the fixed part of the text, so that the rows need to list nothing but the read
// families.
void TestPrometheus::readFamilies()
{
    QFETCH(MetricFamilies, families);
    QFETCH(QByteArray, expected);
    // The same call with no families. The type of naming is the same in both, so the two texts can
    // differ only by what was read.
    const QByteArray before =
        prometheus::format(HostInfo{}, QStringLiteral("1"), std::nullopt,
                           prometheus::AgentFigures{}, {}, prometheus::MetricNames::Node);
    const QByteArray text =
        prometheus::format(HostInfo{}, QStringLiteral("1"), std::nullopt,
                           prometheus::AgentFigures{}, families, prometheus::MetricNames::Node);
    // Makes the cut in the next line valid: the read families must be added at the end and change
    // nothing before them. It also shows that they are written when there is no sample yet.
    QVERIFY(text.startsWith(before));
    QCOMPARE(text.mid(before.size()), expected);
}

// The tests only build values and compare text, so they run without an application object or event
// loop. The moc output is included after this because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_APPLESS_MAIN(TestPrometheus)
#include "tst_prometheus.moc"
