// What listing control groups costs a sample: a made-up systemd host of a
// hundred or so groups (slices, services, user sessions, a few containers)
// under a unified hierarchy of plain files on tmpfs, read by the collector
// every few seconds, next to a plain loop that lists the same directories
// and opens, reads and closes the same files at the same cadence.
//
//   bench_controlgroups
#include "benchfigures.h"
#include "openedfiles.h"
#include "threadcpu.h"

#include "collect/linux/linuxcollector.h"
#include "collect/slowreads.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // On tmpfs where there is one: a kernel's files are never dirty pages.
    QTemporaryDir dir(QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm/bench-groups-XXXXXX")
                                                : QString());
    QStringList groups;
    if (!dir.isValid() || !writeHost(dir.path(), groups)) {
        std::fprintf(stderr, "bench_controlgroups: could not write the tree\n");
        return 1;
    }

    // The plain loop: the directories listed and the files read.
    std::vector<Opened> floor;
    const std::string hierarchy = QFile::encodeName(dir.path() + "/sys/fs/cgroup/").toStdString();
    floor.push_back({OpenedKind::Directory, hierarchy});
    for (const QString& group : std::as_const(groups)) {
        const std::string path = hierarchy + QFile::encodeName(group).toStdString();
        floor.push_back({OpenedKind::Directory, path});
        for (const char* file : kFiles)
            floor.push_back({OpenedKind::File, path + "/" + file});
    }

    double now = 0.0;
    collect::LinuxCollector collector(dir.path(), [&now] { return now; });
    collector.setUsageLists(3, 0);
    collector.limitHeldFiles(1024);
    collector.collect();
    now += 1.0;
    const metrics::Sample check = collector.collect();
    if (check.groups.size() != groups.size()) {
        std::fprintf(stderr, "bench_controlgroups: %lld groups listed of %lld\n",
                     qlonglong(check.groups.size()), qlonglong(groups.size()));
        return 1;
    }

    // Each round: one sample that reads the groups, the plain loop once;
    // a sample that only repeats them, for the share of the others.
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
    const double readUs = medianUs(readNs) - medianUs(repeatNs);
    const double floorUs = medianUs(floorNs);
    const double perSampleUs = readUs / collect::SlowReads::kEverySec;

    BenchFigures figures(QStringLiteral("controlgroups"));
    figures.add("groups", double(groups.size()), "count", {}, "a made-up systemd host");
    figures.add("read_us", readUs, "us", {}, "one read of every group, beyond a sample's rest");
    figures.add("plain_read_us", floorUs, "us", {}, "listing and reading the same files");
    figures.add("read_over_plain", readUs / floorUs, "x", "<= 1.0");
    figures.add("per_sample_us", perSampleUs, "us", "<= 300", "at one read every five seconds");
    figures.print();
    return 0;
}
