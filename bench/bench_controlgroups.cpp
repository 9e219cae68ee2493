// What listing control groups costs a sample, on two trees of plain files
// on tmpfs, each read by the collector every few seconds next to a plain
// loop that lists the same directories and opens, reads and closes the same
// files at the same cadence:
// - a made-up systemd host of a hundred or so groups (slices, services, user
//   sessions, a few containers) with every controller on;
// - the recorded systemd host of tests/data/linux/systemd-host (100 groups,
//   no controller on: five of the ten files a group is read for are there);
// - the same groups made for real, as empty groups of a group of its own on
//   this machine's cgroup2 hierarchy (as root; left out otherwise), read by
//   the groups' reader alone: the kernel's own files.
//
//   bench_controlgroups
#include "benchfigures.h"
#include "openedfiles.h"
#include "threadcpu.h"

#include "collect/linux/controlgroups.h"
#include "collect/linux/linuxcollector.h"
#include "collect/linux/mountinfo.h"
#include "collect/slowreads.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

using bench::Opened;
using bench::OpenedKind;

constexpr int kServices = 80;
constexpr int kSessions = 12;
constexpr int kContainers = 10;

const char* const kFiles[] = {
    "cgroup.controllers", "cpu.stat",        "cpu.pressure", "memory.current", "memory.max",
    "memory.stat",        "memory.pressure", "io.stat",      "io.pressure",    "pids.current"};

bool write(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(text) == text.size();
}

// One group's files, with figures that differ from group to group.
bool writeGroup(const QString& dir, int n)
{
    const QByteArray v = QByteArray::number(n);
    const QByteArray pressure = "some avg10=0.00 avg60=0.00 avg300=0.00 total=" + v +
                                "1234\n"
                                "full avg10=0.00 avg60=0.00 avg300=0.00 total=" +
                                v + "12\n";
    return write(dir + "/cgroup.controllers", "cpu io memory pids\n") &&
           write(dir + "/cpu.stat", "usage_usec " + v + "123456\nuser_usec " + v +
                                        "100000\nsystem_usec " + v +
                                        "23456\nnr_periods 0\nnr_throttled 0\n"
                                        "throttled_usec 0\nnr_bursts 0\nburst_usec 0\n") &&
           write(dir + "/cpu.pressure", pressure) &&
           write(dir + "/memory.current", v + "4194304\n") &&
           write(dir + "/memory.max", n % 3 ? "max\n" : "536870912\n") &&
           write(dir + "/memory.stat", "anon " + v + "1048576\nfile " + v +
                                           "2097152\nkernel 1048576\nkernel_stack 65536\n"
                                           "pagetables 131072\nsock 0\nshmem 0\n") &&
           write(dir + "/memory.pressure", pressure) &&
           write(dir + "/io.stat", "8:0 rbytes=" + v + "4096 wbytes=" + v + "8192 rios=" + v +
                                       " wios=" + v + " dbytes=0 dios=0\n") &&
           write(dir + "/io.pressure", pressure) && write(dir + "/pids.current", v + "\n");
}

// The tree, and the groups' paths below the hierarchy.
bool writeHost(const QString& root, QStringList& groups)
{
    const QString hierarchy = root + "/sys/fs/cgroup/";
    groups << "init.scope"
           << "system.slice"
           << "user.slice"
           << "machine.slice";
    for (int i = 0; i < kServices; ++i)
        groups << QStringLiteral("system.slice/service-%1.service").arg(i);
    groups << "user.slice/user-1000.slice";
    for (int i = 0; i < kSessions; ++i)
        groups << QStringLiteral("user.slice/user-1000.slice/session-%1.scope").arg(i);
    for (int i = 0; i < kContainers; ++i)
        groups << QStringLiteral("machine.slice/libpod-%1.scope")
                      .arg(QString::number(0x3f2a9c81d04b5e00ULL + quint64(i), 16)
                               .repeated(4)
                               .left(64));
    int n = 0;
    for (const QString& group : std::as_const(groups))
        if (!writeGroup(hierarchy + group, ++n))
            return false;
    return write(hierarchy + "cgroup.controllers", "cpu io memory pids\n") &&
           write(root + "/proc/self/mountinfo",
                 "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 "
                 "cgroup2 rw,nsdelegate,memory_recursiveprot\n");
}

// A copy of the recorded host's first snapshot below root.
bool copyRecordedHost(const QString& root)
{
    const QString from = QStringLiteral(VISTREL_TEST_DATA "/linux/systemd-host/1");
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    if (!it.hasNext())
        return false;
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = root + u'/' + QDir(from).relativeFilePath(source);
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(source, target))
            return false;
    }
    return true;
}

// Every group below the hierarchy, as paths below it.
QStringList groupsBelow(const QString& hierarchy)
{
    QStringList groups;
    QDirIterator it(hierarchy, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        groups << QDir(hierarchy).relativeFilePath(it.next());
    return groups;
}

// The plain loop: the hierarchy's directory and each group's listed, and
// each of the group's files read that is there.
std::vector<Opened> plainLoop(const QString& hierarchy, const QStringList& groups)
{
    std::vector<Opened> floor;
    const std::string top = QFile::encodeName(hierarchy).toStdString() + '/';
    floor.push_back({OpenedKind::Directory, top});
    for (const QString& group : groups) {
        const std::string path = top + QFile::encodeName(group).toStdString();
        floor.push_back({OpenedKind::Directory, path});
        for (const char* file : kFiles) {
            if (QFileInfo::exists(hierarchy + u'/' + group + u'/' + QLatin1String(file)))
                floor.push_back({OpenedKind::File, path + "/" + file});
        }
    }
    return floor;
}

struct Costs
{
    double readUs = 0.0;  // one read of every group, beyond a sample's rest
    double floorUs = 0.0; // the plain loop once
};

// Each round: one sample that reads the groups, the plain loop once; a
// sample that only repeats them, for the share of the others.
std::optional<Costs> measure(const QString& root, const QString& hierarchy)
{
    const QStringList groups = groupsBelow(root + u'/' + hierarchy);
    const std::vector<Opened> floor = plainLoop(root + u'/' + hierarchy, groups);
    double now = 0.0;
    collect::LinuxCollector collector(root, [&now] { return now; });
    // Deep enough for every group of both trees.
    collector.setUsageLists(8, 0);
    collector.limitHeldFiles(1024);
    collector.collect();
    now += 1.0;
    const metrics::Sample check = collector.collect();
    if (check.groups.size() != groups.size()) {
        std::fprintf(stderr, "bench_controlgroups: %lld groups listed of %lld below %s\n",
                     qlonglong(check.groups.size()), qlonglong(groups.size()), qPrintable(root));
        return std::nullopt;
    }

    constexpr int kRounds = 400;
    std::vector<qint64> readNs, repeatNs, floorNs;
    for (int round = 0; round < kRounds; ++round) {
        now += collect::SlowReads::kEverySec;
        qint64 start = cpuNs();
        collector.collect();
        readNs.push_back(cpuNs() - start);
        now += 1.0;
        start = cpuNs();
        collector.collect();
        repeatNs.push_back(cpuNs() - start);
        start = cpuNs();
        bench::readOnly(floor);
        floorNs.push_back(cpuNs() - start);
    }
    return Costs{medianUs(readNs) - medianUs(repeatNs), medianUs(floorNs)};
}

// Where this machine mounts cgroup2, from its mount table; empty when nowhere.
QString unifiedMount()
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    for (const collect::MountEntry& mount : collect::parseMountInfo(table.readAll())) {
        if (mount.fsType == "cgroup2")
            return QFile::decodeName(mount.mountPath);
    }
    return {};
}

// The recorded groups made as empty groups below a group of this run's own
// on the machine's cgroup2 hierarchy, removed again at the end.
class LiveGroups
{
public:
    LiveGroups(const QString& mount, const QStringList& groups)
        : base(mount + QStringLiteral("/vistrel-bench-%1").arg(::getpid()))
    {
        made.reserve(groups.size() + 1);
        if (!QDir().mkdir(base))
            return;
        made << base;
        // Sorted, each parent comes before its groups.
        for (const QString& group : groups) {
            if (!QDir().mkdir(base + u'/' + group))
                return;
            made << base + u'/' + group;
        }
        complete = true;
    }
    ~LiveGroups()
    {
        for (auto it = made.crbegin(); it != made.crend(); ++it)
            QDir().rmdir(*it);
    }
    bool complete = false;
    const QString base;

private:
    QStringList made;
};

// The groups' reader alone over the live groups, next to the plain loop.
std::optional<Costs> measureLive(const QStringList& groups, const QString& scratch)
{
    const QString mount = unifiedMount();
    if (::geteuid() != 0 || mount.isEmpty())
        return std::nullopt;
    QStringList sorted = groups;
    std::sort(sorted.begin(), sorted.end());
    const LiveGroups live(mount, sorted);
    if (!live.complete)
        return std::nullopt;
    // A mount table of the group alone, for the reader to find it by.
    QFile table(scratch + QStringLiteral("/mountinfo"));
    if (!table.open(QIODevice::WriteOnly) ||
        table.write("1 1 0:1 / " + QFile::encodeName(live.base) + " rw - cgroup2 cgroup2 rw\n") < 0)
        return std::nullopt;
    table.close();
    collect::FileReader files;
    collect::ControlGroups reader(files, QDir("/").relativeFilePath(table.fileName()));
    reader.setDepth(8);
    reader.limitHeldFiles(1024);
    double now = 0.0;
    metrics::Sample sample;
    reader.collect(sample, now, 1);
    if (sample.groups.size() != sorted.size()) {
        std::fprintf(stderr, "bench_controlgroups: %lld live groups listed of %lld\n",
                     qlonglong(sample.groups.size()), qlonglong(sorted.size()));
        return std::nullopt;
    }
    const std::vector<Opened> floor = plainLoop(live.base, sorted);
    constexpr int kRounds = 400;
    std::vector<qint64> readNs, floorNs;
    for (int round = 0; round < kRounds; ++round) {
        now += collect::SlowReads::kEverySec;
        qint64 start = cpuNs();
        reader.collect(sample, now, 1);
        readNs.push_back(cpuNs() - start);
        start = cpuNs();
        bench::readOnly(floor);
        floorNs.push_back(cpuNs() - start);
    }
    return Costs{medianUs(readNs), medianUs(floorNs)};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // On tmpfs where there is one: a kernel's files are never dirty pages.
    const QString pattern =
        QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm/bench-groups-XXXXXX") : QString();
    QTemporaryDir madeUp(pattern);
    QTemporaryDir recorded(pattern);
    QStringList groups;
    if (!madeUp.isValid() || !writeHost(madeUp.path(), groups) || !recorded.isValid() ||
        !copyRecordedHost(recorded.path())) {
        std::fprintf(stderr, "bench_controlgroups: could not write the trees\n");
        return 1;
    }
    const std::optional<Costs> made = measure(madeUp.path(), QStringLiteral("sys/fs/cgroup"));
    const std::optional<Costs> systemd = measure(recorded.path(), QStringLiteral("sys/fs/cgroup"));
    if (!made || !systemd)
        return 1;
    BenchFigures figures(QStringLiteral("controlgroups"));
    // Each tree's four figures, their names after prefix.
    const auto add = [&figures](const QString& prefix, const Costs& costs, const QString& read) {
        figures.add(prefix + "read_us", costs.readUs, "us", {}, read);
        figures.add(prefix + "plain_read_us", costs.floorUs, "us", {},
                    "listing and reading the same files");
        figures.add(prefix + "read_over_plain", costs.readUs / costs.floorUs, "x", "<= 1.0");
        figures.add(prefix + "per_sample_us", costs.readUs / collect::SlowReads::kEverySec, "us",
                    "<= 300", "at one read every five seconds");
    };
    const QString beyond = QStringLiteral("one read of every group, beyond a sample's rest");
    figures.add("groups", double(groups.size()), "count", {}, "a made-up systemd host");
    add(QString(), *made, beyond);
    const QStringList recordedGroups = groupsBelow(recorded.path() + "/sys/fs/cgroup");
    figures.add("systemd_host_groups", double(recordedGroups.size()), "count", {},
                "the recorded systemd host, no controller on");
    add(QStringLiteral("systemd_host_"), *systemd, beyond);
    if (const std::optional<Costs> live = measureLive(recordedGroups, recorded.path()))
        add(QStringLiteral("live_"), *live,
            QStringLiteral("the same groups made on this machine's cgroup2, read alone"));
    else
        std::fprintf(stderr, "bench_controlgroups: no live groups (not root, or no cgroup2)\n");
    figures.print();
    return 0;
}
