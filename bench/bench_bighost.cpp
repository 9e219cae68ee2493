// What one sample costs, collection plus building and encoding its message,
// on a made-up large host (256 CPUs, 64 disks, 300 interfaces, as plain files
// below a temporary root in memory; once with x86's clocks in /proc/cpuinfo,
// once with an ARM server's in cpufreq) and on this machine, each against a plain loop
// that reads what a straightforward collector reads for the same readings:
// /proc/stat, cpuinfo, meminfo, loadavg, uptime, diskstats, net/dev with
// every interface's operstate, the mount table with a statvfs per listed
// volume, and the /proc directory. The list is fixed, not recorded, so that
// reading less counts as a gain.
//
// The collectors run on a clock that moves one second per sample, as at the
// default interval, so that what is read only every few seconds is counted
// at its share. Costs are the thread's processor time (user and system) per
// sample, from pairs of samples: on a shared machine wall time mostly
// measures the neighbours.
//
// Also: what its fans, temperature sensors, battery and energy counters add
// to a sample (their reading, and their share of the message), against the
// rest of it; and building and encoding the large host's message alone, against
// writing the same bytes into a buffer, token by token as any writer must
// (each token copied once), and against one copy of the whole text.
//
// The made-up tree lives on tmpfs where /dev/shm is one. A kernel's files
// make their text when read and are never dirty pages; a file just written
// again on a disk file system is read back about three times slower until it
// is written out, which would count the benchmark's own writes as the
// collector's cost (most for the files held open and read every sample).

#include "benchfigures.h"
#include "bighost.h"
#include "bighostusage.h"
#include "collect/linux/linuxcollector.h"
#include "collect/linux/linuxhardware.h"
#include "collect/slowreads.h"
#include "collect/volumes.h"
#include "jsonreference.h"
#include "metrics/json.h"
#include "metrics/prometheus.h"
#include "openedfiles.h"
#include "threadcpu.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

using bench::Opened;
using Kind = bench::OpenedKind;

namespace {

QString hostName()
{
    return QStringLiteral("bench-host");
}

QByteArray message(const metrics::Sample& sample)
{
    return metrics::json::encodeSample(sample, hostName(), 1000);
}

// The interface names of a /proc/net/dev text.
std::vector<std::string> interfaces(const QByteArray& netdev)
{
    std::vector<std::string> names;
    for (const QByteArray& line : netdev.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && !line.contains('|'))
            names.push_back(line.left(colon).trimmed().toStdString());
    }
    return names;
}

// What a straightforward collector reads below root for one sample: the
// clocks from /proc/cpuinfo, or where it has none, from every CPU's cpufreq.
std::vector<Opened> plainReadings(const QString& root,
                                  bighost::Clocks clocks = bighost::Clocks::Cpuinfo)
{
    const std::string base = QFile::encodeName(root).toStdString() + '/';
    std::vector<Opened> list;
    for (const char* file : {"proc/stat", "proc/meminfo", "proc/loadavg", "proc/uptime",
                             "proc/diskstats", "proc/net/dev"})
        list.push_back({Kind::File, base + file});
    if (clocks == bighost::Clocks::Cpuinfo) {
        list.push_back({Kind::File, base + "proc/cpuinfo"});
    } else {
        for (int cpu = 0; cpu < bighost::kCpus; ++cpu)
            list.push_back(
                {Kind::File, base + QFile::encodeName(bighost::cpufreqFile(cpu)).toStdString()});
    }
    QFile netdev(root + QStringLiteral("/proc/net/dev"));
    if (netdev.open(QIODevice::ReadOnly)) {
        for (const std::string& name : interfaces(netdev.readAll()))
            list.push_back({Kind::File, base + "sys/class/net/" + name + "/operstate"});
    }
    // Each fan's and sensor's input, the batteries' and supplies' files and
    // the energy counters.
    for (const char* dirName : {"sys/class/hwmon", "sys/class/power_supply"}) {
        const QDir dir(root + u'/' + QLatin1String(dirName));
        for (const QString& entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            for (const QString& file : QDir(dir.filePath(entry)).entryList(QDir::Files)) {
                const bool input = file.endsWith(u"_input") && !file.startsWith(u"power");
                const bool supply = QLatin1String(dirName).endsWith(u"power_supply") &&
                                    file != u"type" && file != u"present" &&
                                    !file.endsWith(u"_full") && !file.endsWith(u"_design");
                if (input || supply)
                    list.push_back(
                        {Kind::File,
                         QFile::encodeName(dir.filePath(entry + u'/' + file)).toStdString()});
            }
        }
    }
    const QDir powercap(root + QStringLiteral("/sys/class/powercap"));
    for (const QString& zone : powercap.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        list.push_back(
            {Kind::File, QFile::encodeName(powercap.filePath(zone + QLatin1String("/energy_uj")))
                             .toStdString()});
    // The volumes are this machine's in both cases: a tree of plain files
    // mounts nothing.
    list.push_back({Kind::File, "/proc/self/mountinfo"});
    for (const metrics::VolumeSample& volume : collect::listVolumes())
        list.push_back({Kind::Filesystem, QFile::encodeName(volume.mount).toStdString()});
    list.push_back({Kind::Directory, base + "proc"});
    return list;
}

// The agent's defaults: how deep control groups are listed, and how many of
// the busiest processes.
constexpr int kGroupsDepth = 3;
constexpr int kTopProcesses = 10;
// What the agent lets its collector hold open under a raised descriptor limit.
constexpr qsizetype kAgentHeldFiles = 1024;
static_assert(kGroupsDepth == bighost::kGroupsDepth);

// What a straightforward collector reads for the two lists once every
// SlowReads::kEverySec: every group's ten files down to the depth, with the
// directories it lists to find them, and every process's stat with the
// /proc listing that finds them.
std::vector<Opened> usageReadings(const QString& root)
{
    static const char* const files[] = {
        "cgroup.controllers", "cpu.stat",        "cpu.pressure", "memory.current", "memory.max",
        "memory.stat",        "memory.pressure", "io.stat",      "io.pressure",    "pids.current"};
    const std::string base = QFile::encodeName(root).toStdString() + '/';
    const std::string hierarchy =
        base + QFile::encodeName(bighost::cgroupHierarchy()).toStdString() + '/';
    std::vector<Opened> list;
    list.push_back({Kind::Directory, hierarchy});
    for (const QString& group : bighost::groupNames()) {
        const std::string dir = hierarchy + QFile::encodeName(group).toStdString();
        // Only the levels above the last are listed for what they hold.
        if (group.count(u'/') + 1 < kGroupsDepth)
            list.push_back({Kind::Directory, dir});
        for (const char* file : files)
            list.push_back({Kind::File, dir + '/' + file});
    }
    list.push_back({Kind::Directory, base + "proc"});
    for (const qint64 pid : bighost::processIds())
        list.push_back({Kind::File, base + "proc/" + std::to_string(pid) + "/stat"});
    return list;
}

qint64 timed(const std::function<void()>& work)
{
    const qint64 start = cpuNs();
    work();
    return cpuNs() - start;
}

struct SampleCost
{
    double sampleUs = 0;  // collect() plus building and encoding, per sample
    double collectUs = 0; // collect() alone
    double floorUs = 0;   // the plain loop, per sample
    qsizetype bytes = 0;
    qsizetype readings = 0;
    qsizetype groups = 0;    // listed in the last sample
    qsizetype processes = 0; // of the busiest
};

// Rounds of samples, the plain loop's round interleaved with each; before
// each round, prepare() may move the counters on (not timed). Without the
// lists, a round is two samples; with them, SlowReads::kEverySec samples
// at a second each, one of which reads the lists, and the plain loop reads
// theirs once a round.
SampleCost measure(const QString& root, int rounds, const std::function<void(int)>& prepare,
                   bighost::Clocks clocks = bighost::Clocks::Cpuinfo, bool lists = false)
{
    double now = 0.0;
    collect::LinuxCollector collector(root, [&now] { return now; });
    if (lists) {
        collector.setUsageLists(kGroupsDepth, kTopProcesses);
        collector.limitHeldFiles(kAgentHeldFiles);
    }
    collector.hostInfo();
    collector.collect();
    const std::vector<Opened> floorList = plainReadings(root, clocks);
    const std::vector<Opened> listsFloor = lists ? usageReadings(root) : std::vector<Opened>();
    const int samples = lists ? int(collect::SlowReads::kEverySec) : 2;

    SampleCost cost;
    cost.readings = qsizetype(floorList.size());
    std::vector<qint64> sampleNs, collectNs, floorNs;
    qsizetype sink = 0;
    for (int round = 0; round < rounds; ++round) {
        prepare(round);
        // Whichever comes first after the writes finds the tree's caches cold
        // and leaves them warm for the other: each goes first every other round.
        const auto plainLoop = [&] {
            floorNs.push_back(timed([&] {
                for (int i = 0; i < samples; ++i)
                    bench::readOnly(floorList);
                bench::readOnly(listsFloor);
            }));
        };
        if (round % 2 == 1)
            plainLoop();
        qint64 collectOnly = 0;
        sampleNs.push_back(timed([&] {
            for (int i = 0; i < samples; ++i) {
                now += 1.0;
                const qint64 start = cpuNs();
                const metrics::Sample sample = collector.collect();
                collectOnly += cpuNs() - start;
                const QByteArray text = message(sample);
                sink += text.size();
                cost.bytes = text.size();
                cost.groups = sample.groups.size();
                cost.processes = sample.topProcesses.size();
            }
        }));
        collectNs.push_back(collectOnly);
        if (round % 2 == 0)
            plainLoop();
    }
    cost.sampleUs = medianUs(sampleNs, samples);
    cost.collectUs = medianUs(collectNs, samples);
    cost.floorUs = medianUs(floorNs, samples);
    if (sink == 0)
        std::fprintf(stderr, "bench_bighost: empty messages\n");
    return cost;
}

struct HardwareCost
{
    double readUs = 0;   // reading fans, sensors, batteries, supplies and counters
    double encodeUs = 0; // their members' share of building and encoding the message
    qsizetype bytes = 0; // their members' share of the message
};

// The hardware's share of a large host's sample, from samples taken the
// same way as measure() takes them: reading alone, and the message with and
// without its members.
HardwareCost measureHardware(const QString& root, int rounds,
                             const std::function<void(int)>& prepare)
{
    double now = 0.0;
    double hardwareNow = 0.0;
    collect::FileReader files(root);
    collect::LinuxHardware hardware(files);
    collect::LinuxCollector collector(root, [&now] { return now; });
    collector.collect();
    std::vector<qint64> passNs, repeatNs, withNs, withoutNs;
    HardwareCost cost;
    qsizetype sink = 0;
    const auto hardwareSample = [&](double seconds) {
        metrics::Sample read;
        hardwareNow += seconds;
        hardware.collect(read, hardwareNow);
        sink += read.temperatures.size();
    };
    for (int round = 0; round < rounds; ++round) {
        prepare(round);
        now += 1.0;
        metrics::Sample sample = collector.collect();
        metrics::Sample bare = sample;
        bare.fans.clear();
        bare.batteries.clear();
        bare.temperatures.clear();
        bare.electrical.clear();
        bare.power = metrics::PowerSample();
        // One sample that reads them all, and one in between that repeats.
        passNs.push_back(timed([&] { hardwareSample(collect::LinuxHardware::kReadEverySec); }));
        repeatNs.push_back(timed([&] { hardwareSample(0.0); }));
        withNs.push_back(timed([&] {
            sink += message(sample).size();
            sink += message(sample).size();
        }));
        withoutNs.push_back(timed([&] {
            sink += message(bare).size();
            sink += message(bare).size();
        }));
        cost.bytes = message(sample).size() - message(bare).size();
    }
    // At a second a sample, one sample in kReadEverySec reads, the others
    // repeat: each counted at its share.
    const double samplesPerRead = collect::LinuxHardware::kReadEverySec / 1.0;
    cost.readUs = (medianUs(passNs) + medianUs(repeatNs) * (samplesPerRead - 1.0)) / samplesPerRead;
    cost.encodeUs = std::max(0.0, medianUs(withNs, 2.0) - medianUs(withoutNs, 2.0));
    if (sink == 0)
        std::fprintf(stderr, "bench_bighost: no hardware readings\n");
    return cost;
}

// The message's text cut where a writer appends: before and after every
// piece of punctuation.
std::vector<QByteArray> tokens(const QByteArray& text)
{
    std::vector<QByteArray> pieces;
    qsizetype start = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '"' && (i == 0 || text.at(i - 1) != '\\'))
            inString = !inString;
        if (!inString && (c == ',' || c == ':' || c == '{' || c == '}' || c == '[' || c == ']')) {
            if (i > start)
                pieces.push_back(text.mid(start, i - start));
            pieces.push_back(text.mid(i, 1));
            start = i + 1;
        }
    }
    if (start < text.size())
        pieces.push_back(text.mid(start));
    return pieces;
}

// Nanoseconds per call of fn over perRound calls, median of rounds.
template <typename Fn> double perCallNs(int rounds, int perRound, Fn fn)
{
    std::vector<qint64> ns;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < perRound; ++i)
            fn();
        ns.push_back(timer.nsecsElapsed());
    }
    std::sort(ns.begin(), ns.end());
    return double(ns[ns.size() / 2]) / perRound;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root(bighost::treeTemplate());
    if (!root.isValid() || !bighost::writeSnapshot(root.path(), 1)) {
        std::fprintf(stderr, "bench_bighost: cannot write the large host's tree\n");
        return 1;
    }

    // --profile N: only N samples of the large host, for a profiler to watch;
    // --profile-lists N: the same with its groups and busiest processes listed.
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && (arguments.at(1) == QLatin1String("--profile") ||
                                  arguments.at(1) == QLatin1String("--profile-lists"))) {
        double now = 0.0;
        collect::LinuxCollector collector(root.path(), [&now] { return now; });
        if (arguments.at(1) == QLatin1String("--profile-lists")) {
            collector.setUsageLists(kGroupsDepth, kTopProcesses);
            collector.limitHeldFiles(kAgentHeldFiles);
        }
        qsizetype sink = 0;
        for (int i = arguments.at(2).toInt(); i > 0; --i) {
            now += 1.0;
            sink += message(collector.collect()).size();
        }
        return sink > 0 ? 0 : 1;
    }

    // --profile-hardware N: N readings of its fans, sensors and battery.
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--profile-hardware")) {
        collect::FileReader files(root.path());
        collect::LinuxHardware hardware(files);
        qsizetype sink = 0;
        double now = 0.0;
        for (int i = arguments.at(2).toInt(); i > 0; --i) {
            metrics::Sample read;
            now += collect::LinuxHardware::kReadEverySec;
            hardware.collect(read, now);
            sink += read.temperatures.size();
        }
        return sink > 0 ? 0 : 1;
    }

    // Counters move on before every pair, from snapshot 2 on.
    int snapshot = 1;
    bool written = true;
    const SampleCost big = measure(root.path(), 150, [&](int) {
        written = bighost::writeCounters(root.path(), ++snapshot) && written;
    });
    const HardwareCost hardware = measureHardware(root.path(), 150, [&](int) {
        written = bighost::writeCounters(root.path(), ++snapshot) && written;
    });
    // The same host with the groups and the busiest processes listed.
    const SampleCost usage = measure(
        root.path(), 100,
        [&](int) { written = bighost::writeCounters(root.path(), ++snapshot) && written; },
        bighost::Clocks::Cpuinfo, true);
    if (usage.groups != bighost::kGroups || usage.processes != kTopProcesses) {
        std::fprintf(stderr, "bench_bighost: %lld groups and %lld processes listed\n",
                     qlonglong(usage.groups), qlonglong(usage.processes));
        return 1;
    }
    const SampleCost here = measure(QStringLiteral("/"), 600, [](int) {});
    // The same host with an ARM server's clocks, in cpufreq only.
    QTemporaryDir armRoot(bighost::treeTemplate());
    written = armRoot.isValid() &&
              bighost::writeSnapshot(armRoot.path(), 1, bighost::Clocks::Cpufreq) && written;
    snapshot = 1;
    const SampleCost arm = measure(
        armRoot.path(), 150,
        [&](int) {
            written =
                bighost::writeCounters(armRoot.path(), ++snapshot, bighost::Clocks::Cpufreq) &&
                written;
        },
        bighost::Clocks::Cpufreq);
    if (!written) {
        std::fprintf(stderr, "bench_bighost: cannot move the large host's counters\n");
        return 1;
    }

    // The large host's message alone: the second sample, with rates.
    metrics::Sample sample;
    {
        double now = 0.0;
        bighost::writeCounters(root.path(), 1);
        collect::LinuxCollector collector(root.path(), [&now] { return now; });
        collector.collect();
        bighost::writeCounters(root.path(), 2);
        now = 1.0;
        sample = collector.collect();
    }
    const QByteArray text = message(sample);
    const std::vector<QByteArray> pieces = tokens(text);
    qsizetype sink = 0;
    std::vector<double> buildNs, writeNs, copyNs, qtNs;
    std::vector<char> buffer(std::size_t(text.size()));
    for (int round = 0; round < 21; ++round) {
        buildNs.push_back(perCallNs(1, 50, [&] { sink += message(sample).size(); }));
        // The same bytes through Qt's JSON objects and encoder, for comparison.
        qtNs.push_back(perCallNs(1, 10, [&] {
            sink += metrics::json::encode(metrics::json::toJson(sample, hostName(), 1000)).size();
        }));
        // The least a writer does: each token's bytes copied once, into a
        // buffer that is already large enough.
        writeNs.push_back(perCallNs(1, 50, [&] {
            char* at = buffer.data();
            for (const QByteArray& piece : pieces) {
                std::memcpy(at, piece.constData(), std::size_t(piece.size()));
                at += piece.size();
            }
            sink += at - buffer.data() + buffer[std::size_t(round)];
        }));
        copyNs.push_back(perCallNs(1, 50, [&] {
            std::memcpy(buffer.data(), text.constData(), std::size_t(text.size()));
            sink += buffer[std::size_t(round)];
        }));
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2] / 1000.0;
    };
    const double buildUs = median(buildNs);
    const double writeUs = median(writeNs);
    const double copyUs = median(copyNs);
    const double qtUs = median(qtNs);

    // The same sample as a scrape of /metrics gives it: series in all, and
    // for each CPU, disk, interface and volume.
    metrics::HostInfo info;
    {
        collect::LinuxCollector collector(root.path());
        info = collector.hostInfo();
    }
    metrics::prometheus::AgentFigures agent;
    agent.samples = 2;
    agent.sampleIntervalSeconds = 1.0;
    const QByteArray exposition =
        metrics::prometheus::format(info, QStringLiteral("1.4.0"), sample, agent);
    qsizetype series = 0;
    for (const QByteArray& line : exposition.split('\n'))
        series += !line.isEmpty() && !line.startsWith('#') ? 1 : 0;
    const qsizetype items = sample.cpu.cores.size() + sample.devices.size() +
                            sample.network.size() + sample.volumes.size();
    const double renderUs = median([&] {
        std::vector<double> ns;
        for (int round = 0; round < 21; ++round)
            ns.push_back(perCallNs(1, 10, [&] {
                sink += metrics::prometheus::format(info, QStringLiteral("1.4.0"), sample, agent)
                            .size();
            }));
        return ns;
    }());

    BenchFigures figures(QStringLiteral("bighost"));
    figures.add("big_sample_us", big.sampleUs, "us", {},
                "large host: collect() + build + encode, per sample");
    figures.add("big_collect_us", big.collectUs, "us", {}, "large host: collect() alone");
    figures.add("big_plain_read_us", big.floorUs, "us", {},
                "large host: the plain reading loop, per sample");
    figures.add("big_sample_over_plain_read", big.sampleUs / big.floorUs, "x", "<= 1.0");
    figures.add("big_message_bytes", double(big.bytes), "bytes");
    figures.add("big_plain_readings", double(big.readings), "count", {},
                "files, directories and statvfs calls of the plain loop");
    figures.add("big_lists_sample_us", usage.sampleUs, "us", {},
                "large host, 1,000 groups and 5,000 processes listed: collect() + build + encode");
    figures.add("big_lists_collect_us", usage.collectUs, "us", {}, "the same: collect() alone");
    figures.add("big_lists_plain_read_us", usage.floorUs, "us", {},
                "the plain loop, with the groups' files and every process's stat every 5 s");
    figures.add("big_lists_sample_over_plain_read", usage.sampleUs / usage.floorUs, "x", "<= 1.0");
    figures.add("big_lists_message_bytes", double(usage.bytes), "bytes");
    const double hardwareUs = hardware.readUs + hardware.encodeUs;
    figures.add("big_hardware_read_us", hardware.readUs, "us", {},
                "large host: reading its fans, sensors, battery, supplies and counters");
    figures.add("big_hardware_encode_us", hardware.encodeUs, "us", {},
                "their members' share of building and encoding the message");
    figures.add("big_hardware_message_bytes", double(hardware.bytes), "bytes");
    figures.add("big_hardware_share", hardwareUs / (big.sampleUs - hardwareUs), "x", "<= 0.05",
                "what they add to the rest of a sample");
    figures.add("arm_sample_us", arm.sampleUs, "us", {},
                "large host, clocks in cpufreq only: collect() + build + encode");
    figures.add("arm_plain_read_us", arm.floorUs, "us", {},
                "the same host: the plain reading loop, with every cpufreq file");
    figures.add("arm_sample_over_plain_read", arm.sampleUs / arm.floorUs, "x", "<= 1.0");
    figures.add("here_sample_us", here.sampleUs, "us", {},
                "this machine: collect() + build + encode, per sample");
    figures.add("here_collect_us", here.collectUs, "us", {}, "this machine: collect() alone");
    figures.add("here_plain_read_us", here.floorUs, "us", {},
                "this machine: the plain reading loop, per sample");
    figures.add("here_sample_over_plain_read", here.sampleUs / here.floorUs, "x", "<= 1.2");
    figures.add("here_message_bytes", double(here.bytes), "bytes");
    figures.add("big_message_build_encode_us", buildUs, "us", {},
                "large host's message: build + encode");
    figures.add("big_message_write_bytes_us", writeUs, "us", {},
                "copying its bytes into a buffer, token by token");
    figures.add("big_message_over_write", buildUs / writeUs, "x", "<= 3");
    figures.add("big_message_copy_us", copyUs, "us", {}, "one memcpy of the whole text");
    figures.add("big_message_qt_objects_us", qtUs, "us", {},
                "the same bytes through QJsonObject and QJsonDocument");
    figures.add("big_metrics_series", double(series), "count", {},
                "large host: series of a scrape of /metrics");
    figures.add("big_metrics_series_per_item", double(series) / double(qMax<qsizetype>(items, 1)),
                "count", "<= 12", "per CPU, disk, interface and volume");
    figures.add("big_metrics_bytes", double(exposition.size()), "bytes");
    figures.add("big_metrics_render_us", renderUs, "us", {}, "large host: rendering /metrics");
    figures.print();
    return sink > 0 ? 0 : 1;
}
