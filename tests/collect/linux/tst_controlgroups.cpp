/*
 * Checks which control groups the collector lists and the figures it gives them, against recorded
 * and hand-written file trees. A test shows a tree in a RecordedLinux, points a collector at its
 * root and clock, collects, and looks groups up by full path. Shares and rates need two readings:
 * the tree is changed and the clock moved on between two collections by the same collector,
 * because the first has nothing to compare with. Expected shares are CPU seconds per second of
 * clock, divided by the recorded 15 CPUs.
 */
#include "collect/linux/linuxcollector.h"
#include "logcapture.h"
#include "recordedlinux.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using metrics::GroupKind;
using metrics::GroupSample;

namespace {

// Relative to the machine's root and ending in a slash, so a group's path can be appended as it
// stands.
const QString kHierarchy = QStringLiteral("sys/fs/cgroup/unified/");
// The ID's 64 digits stand in the group's name, while the sample's containerId is expected to hold
// the first 12.
const QString kBusy = QStringLiteral(
    "libpod_parent/libpod-93d91b1a7a34d1d3776e3586ceeefcecba4dc8cd80b7d477181aceb077196f76");
// Sorts before the busy one ("1" before "9"), which is why the expected lists name it first.
const QString kIdle = QStringLiteral(
    "libpod_parent/libpod-1e334f028a4b523c77c79a48d218852fde3d8513f42a4f9f59e310a73cab57b1");

// A Debian 12 systemd's own tree, recorded: 100 groups below the root.
const QString kSystemdHost = QStringLiteral("systemd-host");
const QString kEncoder = QStringLiteral("system.slice/encoder.service");
// A templated unit whose instance systemd escaped ("/srv/db-2024").
const QString kBackup =
    QStringLiteral("system.slice/system-backup.slice/backup@srv-db\\x2d2024.service");
// Three slashes, so a collector needs a depth of at least 4 to list it.
const QString kPool = QStringLiteral("system.slice/pool-runner.service/main/pool");

// The pointer goes into the given list, so that list must outlive it and stay unchanged; tests
// keep the sample or list in a variable for this. Null when no group has the name, so check before
// reading a figure.
const GroupSample* find(const QList<GroupSample>& groups, const QString& name)
{
    for (const GroupSample& group : groups) {
        if (group.name == name)
            return &group;
    }
    return nullptr;
}

// Keeps the list's order, so comparing the result checks the collector's sorting as well as its
// choice.
QStringList names(const QList<GroupSample>& groups)
{
    QStringList list;
    for (const GroupSample& group : groups)
        list << group.name;
    return list;
}

// A group with every controller on, as a systemd host's service has it.
bool writeFullGroup(RecordedLinux& machine, const QString& name, quint64 usageUsec,
                    quint64 readBytes)
{
    const QString dir = kHierarchy + name + u'/';
    // Stops at the first write that fails and returns false. With readBytes 0 the io.stat is
    // written empty, not with zero counters, which is how a group without any I/O so far looks.
    // The throttled time is in microseconds: 4500 has to come out as 0.0045 s.
    return machine.write(dir + QStringLiteral("cgroup.controllers"), "cpu io memory pids\n") &&
           machine.write(dir + QStringLiteral("cpu.stat"),
                         "usage_usec " + QByteArray::number(usageUsec) +
                             "\nuser_usec 1\nsystem_usec 2\nnr_periods 9\nnr_throttled 3\n"
                             "throttled_usec 4500\n") &&
           machine.write(dir + QStringLiteral("memory.current"), "58720256\n") &&
           machine.write(dir + QStringLiteral("memory.max"), "max\n") &&
           machine.write(dir + QStringLiteral("memory.stat"), "anon 20480000\nfile 36864000\n") &&
           machine.write(dir + QStringLiteral("io.stat"),
                         readBytes ? "8:0 rbytes=" + QByteArray::number(readBytes) +
                                         " wbytes=0 rios=1 wios=0 dbytes=0 dios=0\n"
                                   : QByteArray()) &&
           machine.write(dir + QStringLiteral("pids.current"), "5\n");
}

} // namespace

// Every test makes its own collector, since shares depend on what that collector read before. The
// one thing carried from test to test is the systemd host's tree.
class TestControlGroups : public QObject
{
    Q_OBJECT

    // The systemd host's first snapshot, shown once for the tests that only
    // read it: its 1,700 files take a while to copy.
    std::unique_ptr<RecordedLinux> systemdHost;
    // Returns null when the tree could not be shown, so callers verify the pointer first. What it
    // returns is shared: a test that writes files or shows another snapshot needs a RecordedLinux
    // of its own, or later tests would read its changes.
    RecordedLinux* systemdHostShown()
    {
        // A failed copy is dropped again, so the next caller tries afresh and does not get half a
        // tree.
        if (!systemdHost) {
            systemdHost = std::make_unique<RecordedLinux>();
            if (!systemdHost->show(kSystemdHost, 1))
                systemdHost.reset();
        }
        // The depths test leaves the clock at 6.0; each user starts from 0 again.
        if (systemdHost)
            systemdHost->now = 0.0;
        return systemdHost.get();
    }

private slots:
    void aPodmanHost();
    void everyControllersFigures();
    void depthAndGoneGroups();
    void noHierarchySaysSoOnce();
    void aSystemdHostsKinds_data();
    void aSystemdHostsKinds();
    void aSystemdHostsDepths_data();
    void aSystemdHostsDepths();
    void aSystemdHostsFigures_data();
    void aSystemdHostsFigures();
    void aProcessInAnEscapedUnit();
    void aGroupNamedOutsideUtf8();
};

// Recorded on a hybrid host (the old controllers beside cgroup2 at
// sys/fs/cgroup/unified) with podman's cgroupfs driver: a busy container
// and an idle one, a second apart.
void TestControlGroups::aPodmanHost()
{
    RecordedLinux machine;
    QVERIFY(machine.show(QStringLiteral("podman-host"), 1));
    collect::LinuxCollector collector(machine.root(), machine.clock());
    // Three levels of groups and no processes; the containers are on the second level.
    collector.setUsageLists(3, 0);
    const metrics::Sample first = collector.collect();
    QCOMPARE(names(first.groups), QStringList({QStringLiteral("libpod_parent"), kIdle, kBusy}));
    for (const GroupSample& group : first.groups)
        QVERIFY2(!group.cpuPct, qPrintable(group.name)); // nothing yet to take a share from

    // Same collector, new files: the growth between the snapshots is what the shares are made
    // from. This second reading comes after one second, without waiting for the five-second
    // spacing.
    QVERIFY(machine.show(QStringLiteral("podman-host"), 2));
    machine.now = 1.0;
    const metrics::Sample second = collector.collect();
    const GroupSample* busy = find(second.groups, kBusy);
    QVERIFY(busy);
    QCOMPARE(busy->kind, GroupKind::Container);
    QCOMPARE(busy->runtime, QStringLiteral("podman"));
    QCOMPARE(busy->containerId, QStringLiteral("93d91b1a7a34"));
    QCOMPARE(*busy->cpuSeconds, 14.814555);
    QCOMPARE(*busy->userSeconds, 14.806558);
    // 1.219408 s of CPU in one second, of 15 CPUs.
    QCOMPARE(second.cpu.cores.size(), 15);
    // About 8.13 %. The share is of the whole machine, so one CPU kept fully busy would show as
    // 6.67 % here, not 100 %.
    QVERIFY(std::abs(*busy->cpuPct - 1.219408 / 15 * 100) < 1e-9);
    // Its controllers are all the old hierarchy's: no memory, I/O or task
    // figures, null rather than 0; pressure comes with every group.
    QVERIFY(!busy->memoryBytes && !busy->memoryMaxBytes && !busy->readBytes && !busy->processes);
    // Without a total there is nothing to take a rate from, so the rates are null too.
    QVERIFY(!busy->readBytesPerS && !busy->throttledSeconds);
    QVERIFY(busy->pressure.cpuWaitingS.has_value());

    const GroupSample* idle = find(second.groups, kIdle);
    QVERIFY(idle);
    QCOMPARE(idle->containerId, QStringLiteral("1e334f028a4b"));
    QVERIFY(*idle->cpuPct < 0.01);
    const GroupSample* parent = find(second.groups, QStringLiteral("libpod_parent"));
    QVERIFY(parent);
    QCOMPARE(parent->kind, GroupKind::Group);
    // A group's CPU time includes that of the groups below it. The parent may have more than the
    // two containers' sum, hence no test for equality.
    QVERIFY(*parent->cpuSeconds >= *busy->cpuSeconds + *idle->cpuSeconds);

    // Read every five seconds: a second later the same figures stand.
    machine.now = 2.0;
    // The files are still those of the second snapshot. Had they been read again, the growth would
    // be nothing and the share 0, so an unchanged share shows that the earlier reading was kept.
    const metrics::Sample third = collector.collect();
    QCOMPARE(*find(third.groups, kBusy)->cpuPct, *busy->cpuPct);
}

void TestControlGroups::everyControllersFigures()
{
    RecordedLinux machine;
    QVERIFY(machine.show(QStringLiteral("podman-host"), 1));
    QVERIFY(writeFullGroup(machine, QStringLiteral("system.slice/nginx.service"), 1000000, 0));
    // writeFullGroup fills the service's directory only. The slice needs a cpu.stat of its own, as
    // a group without one is not listed.
    QVERIFY(machine.write(kHierarchy + QStringLiteral("system.slice/cpu.stat"),
                          "usage_usec 2000000\n"));
    collect::LinuxCollector collector(machine.root(), machine.clock());
    collector.setUsageLists(3, 0);
    (void)collector.collect();
    // The usage grows by 600000 microseconds, and io.stat goes from empty to 4096 bytes read.
    QVERIFY(writeFullGroup(machine, QStringLiteral("system.slice/nginx.service"), 1600000, 4096));
    machine.now = 2.0;
    const metrics::Sample sample = collector.collect();
    const GroupSample* nginx = find(sample.groups, QStringLiteral("system.slice/nginx.service"));
    QVERIFY(nginx);
    QCOMPARE(nginx->kind, GroupKind::Service);
    QCOMPARE(*nginx->memoryBytes, quint64(58720256));
    QVERIFY(!nginx->memoryMaxBytes); // "max": no limit
    QCOMPARE(*nginx->memoryAnonBytes, quint64(20480000));
    QCOMPARE(*nginx->memoryFileBytes, quint64(36864000));
    QCOMPARE(*nginx->processes, quint64(5));
    QCOMPARE(*nginx->throttledPeriods, quint64(3));
    QCOMPARE(*nginx->throttledSeconds, 0.0045);
    // 0.6 s of CPU over 2 s on 15 CPUs; an empty io.stat before was no I/O yet.
    QVERIFY(std::abs(*nginx->cpuPct - 0.3 / 15 * 100) < 1e-9);
    QCOMPARE(*nginx->readBytes, quint64(4096));
    // 4096 bytes over the two seconds. The empty file before counts as 0, not as unknown, or there
    // would be no rate yet.
    QCOMPARE(*nginx->readBytesPerS, 2048.0);
    // A counter that is there and stands still gives 0; null is kept for figures the group has no
    // file for.
    QCOMPARE(*nginx->writeBytesPerS, 0.0);
    const GroupSample* slice = find(sample.groups, QStringLiteral("system.slice"));
    QVERIFY(slice);
    QCOMPARE(slice->kind, GroupKind::Slice);
}

void TestControlGroups::depthAndGoneGroups()
{
    RecordedLinux machine;
    QVERIFY(machine.show(QStringLiteral("podman-host"), 1));
    // Listed, then gone before its files were read: no cpu.stat, which
    // every group has.
    QVERIFY(machine.write(kHierarchy + QStringLiteral("libpod_parent/gone/cgroup.procs"), ""));
    {
        // A new collector for each depth, so no list or reading is carried over from the block
        // before.
        collect::LinuxCollector collector(machine.root(), machine.clock());
        collector.setUsageLists(1, 0);
        // This depth leaves the gone group out by its level alone; the next block, at depth 2, is
        // the one that reaches it and has to drop it for its missing cpu.stat.
        QCOMPARE(names(collector.collect().groups), QStringList{QStringLiteral("libpod_parent")});
    }
    {
        collect::LinuxCollector collector(machine.root(), machine.clock());
        collector.setUsageLists(2, 0);
        QCOMPARE(names(collector.collect().groups),
                 QStringList({QStringLiteral("libpod_parent"), kIdle, kBusy}));
    }
    {
        collect::LinuxCollector collector(machine.root(), machine.clock());
        // Depth 0 turns the list off, though the hierarchy is there.
        collector.setUsageLists(0, 0);
        QVERIFY(collector.collect().groups.isEmpty());
    }
}

void TestControlGroups::noHierarchySaysSoOnce()
{
    RecordedLinux machine;
    QVERIFY(machine.show(QStringLiteral("container"), 1));
    // Set up before the collector, so that a message logged while it is constructed would be
    // counted as well.
    LogCapture log;
    collect::LinuxCollector collector(machine.root(), machine.clock());
    collector.setUsageLists(3, 0);
    for (int i = 0; i < 3; ++i) {
        // At 0, 6 and 12 seconds, further apart than the five-second spacing, so a later
        // collection is due to look again and could repeat the message.
        machine.now = 6.0 * i;
        QVERIFY(collector.collect().groups.isEmpty());
    }
    QCOMPARE(log.lines().filter(QStringLiteral("control groups")).size(), 1);
}

// The last part of the path decides the kind, not the groups above it: a plain name inside a
// service is a Group, and a service inside a user's manager is still a Service.
void TestControlGroups::aSystemdHostsKinds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<GroupKind>("kind");
    QTest::newRow("the system's slice") << QStringLiteral("system.slice") << GroupKind::Slice;
    QTest::newRow("a service") << QStringLiteral("system.slice/nginx.service")
                               << GroupKind::Service;
    QTest::newRow("PID 1's scope") << QStringLiteral("init.scope") << GroupKind::Scope;
    QTest::newRow("a mount unit's group")
        << QStringLiteral("dev-hugepages.mount") << GroupKind::Group;
    QTest::newRow("a transient scope")
        << QStringLiteral("system.slice/maintenance-2.scope") << GroupKind::Scope;
    QTest::newRow("an escaped instance, kept as systemd spells it")
        << kBackup << GroupKind::Service;
    QTest::newRow("a template's slice")
        << QStringLiteral("system.slice/system-worker.slice") << GroupKind::Slice;
    QTest::newRow("a slice in a slice")
        << QStringLiteral("batch.slice/batch-nightly.slice") << GroupKind::Slice;
    QTest::newRow("a service in a nested slice")
        << QStringLiteral("batch.slice/batch-nightly.slice/reindex.service") << GroupKind::Service;
    QTest::newRow("a login session")
        << QStringLiteral("user.slice/user-1000.slice/session-3.scope") << GroupKind::Scope;
    QTest::newRow("a user's manager")
        << QStringLiteral("user.slice/user-1000.slice/user@1000.service") << GroupKind::Service;
    QTest::newRow("a user's own service")
        << QStringLiteral("user.slice/user-1001.slice/user@1001.service/app.slice/"
                          "sync-notes.service")
        << GroupKind::Service;
    QTest::newRow("a delegated service's own group")
        << QStringLiteral("system.slice/pool-runner.service/main") << GroupKind::Group;
    QTest::newRow("a threaded group (no cgroup.procs to read)") << kPool << GroupKind::Group;
}

void TestControlGroups::aSystemdHostsKinds()
{
    QFETCH(QString, name);
    QFETCH(GroupKind, kind);
    RecordedLinux* machine = systemdHostShown();
    QVERIFY(machine);
    collect::LinuxCollector collector(machine->root(), machine->clock());
    // The user's own service is on the fifth level, the deepest of the rows; a smaller depth would
    // leave it out.
    collector.setUsageLists(5, 0);
    const QList<GroupSample> groups = collector.collect().groups;
    const GroupSample* group = find(groups, name);
    // On failure the names that were listed are printed, which tells a missing group from one
    // spelled differently.
    QVERIFY2(group, qPrintable(names(groups).join(u' ')));
    QCOMPARE(group->kind, kind);
    QVERIFY(group->runtime.isEmpty() && group->containerId.isEmpty());
}

// The counts add up level by level: 8, then 20, 64, 5 and 3 more, which makes the 100 of the whole
// tree. Past the fifth level a greater depth changes nothing.
void TestControlGroups::aSystemdHostsDepths_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("listed");
    QTest::addColumn<QString>("deepest"); // listed, and not a level less deep
    QTest::newRow("top level") << 1 << 8 << QStringLiteral("user.slice");
    QTest::newRow("two") << 2 << 28 << QStringLiteral("user.slice/user-1000.slice");
    QTest::newRow("the default, three")
        << 3 << 92 << QStringLiteral("user.slice/user-1000.slice/user@1000.service");
    QTest::newRow("four") << 4 << 97
                          << QStringLiteral("user.slice/user-1000.slice/user@1000.service/"
                                            "app.slice");
    QTest::newRow("five: every group")
        << 5 << 100
        << QStringLiteral("user.slice/user-1000.slice/user@1000.service/app.slice/"
                          "mail-index.service");
    QTest::newRow("deeper than the tree")
        << 9 << 100
        << QStringLiteral("user.slice/user-1000.slice/user@1000.service/app.slice/"
                          "mail-index.service");
}

void TestControlGroups::aSystemdHostsDepths()
{
    QFETCH(int, depth);
    QFETCH(int, listed);
    QFETCH(QString, deepest);
    RecordedLinux* machine = systemdHostShown();
    QVERIFY(machine);
    collect::LinuxCollector collector(machine->root(), machine->clock());
    collector.setUsageLists(depth, 0);
    const QList<GroupSample> groups = collector.collect().groups;
    QCOMPARE(groups.size(), listed);
    QVERIFY(find(groups, deepest));
    // Plain string order of the full paths. As "-" and "." come before "/", a group is not
    // necessarily followed directly by the groups below it.
    QStringList sorted = names(groups);
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(names(groups), sorted);
    // A name has one slash fewer than its level: "user.slice" has none and is on level 1.
    for (const GroupSample& group : groups)
        QVERIFY2(group.name.count(u'/') < depth, qPrintable(group.name));
    // Where the group is on the last level listed, one level less must lose it. The row with depth
    // 9 skips this: its group has four slashes, not eight.
    if (deepest.count(u'/') == depth - 1) {
        collector.setUsageLists(depth - 1, 0);
        // Past the five seconds, so the groups are read again with the new depth.
        machine->now = 6.0;
        QVERIFY(!find(collector.collect().groups, deepest));
    }
}

// Both rows expect the same figures: holding files open must not change what is read.
void TestControlGroups::aSystemdHostsFigures_data()
{
    QTest::addColumn<int>("heldFiles");
    QTest::newRow("every file opened for each read") << 0;
    QTest::newRow("the files held, some groups beyond them") << 1024;
}

// The unified hierarchy there has no controller on (the old ones hold them
// all): CPU time and pressure only, every other figure null.
void TestControlGroups::aSystemdHostsFigures()
{
    QFETCH(int, heldFiles);
    // Its own copy and not the shared one, because the second snapshot replaces the first.
    RecordedLinux machine;
    QVERIFY(machine.show(kSystemdHost, 1));
    collect::LinuxCollector collector(machine.root(), machine.clock());
    collector.setUsageLists(5, 0);
    // Set before the first collection, so both readings are made under the same limit.
    collector.limitHeldFiles(heldFiles);
    (void)collector.collect();
    // A file held since the first collection has to give this snapshot's figures, not those it was
    // opened with.
    QVERIFY(machine.show(kSystemdHost, 2));
    machine.now = 1.0;
    const metrics::Sample sample = collector.collect();
    QCOMPARE(sample.groups.size(), 100);
    QCOMPARE(sample.cpu.cores.size(), 15);

    const GroupSample* encoder = find(sample.groups, kEncoder);
    QVERIFY(encoder);
    // A busy loop: 1.003984 s of CPU in the second between the snapshots.
    QCOMPARE(*encoder->cpuSeconds, 124.736955);
    // User and system time add up to 124.736954, a microsecond less than the total above, so the
    // total has to be the file's own figure and not their sum.
    QCOMPARE(*encoder->userSeconds, 124.720963);
    QCOMPARE(*encoder->systemSeconds, 0.015991);
    QVERIFY(std::abs(*encoder->cpuPct - 1.003984 / 15 * 100) < 1e-9);
    QCOMPARE(*encoder->pressure.cpuWaitingS, 0.556448);
    QCOMPARE(*encoder->pressure.cpuStalledS, 0.556448);
    QVERIFY(encoder->pressure.memoryWaitingS && encoder->pressure.ioWaitingS);
    for (const GroupSample& group : sample.groups) {
        // Idle groups too: after two readings a share may be 0 but not null.
        QVERIFY2(group.cpuSeconds && group.cpuPct, qPrintable(group.name));
        QVERIFY2(!group.memoryBytes && !group.memoryMaxBytes && !group.memoryAnonBytes &&
                     !group.readBytes && !group.readBytesPerS && !group.writeBytesPerS &&
                     !group.processes && !group.throttledPeriods && !group.throttledSeconds,
                 qPrintable(group.name));
    }

    // A slice's time holds its services'; a threaded group's is its own.
    const GroupSample* system = find(sample.groups, QStringLiteral("system.slice"));
    QVERIFY(system && *system->cpuSeconds >= *encoder->cpuSeconds);
    // Growths need not nest as totals do: the encoder and the pool together grew by 1.078846 s,
    // the slice holding both by 1.071056 s. So each share is checked against its own group's
    // counter.
    QVERIFY(std::abs(*system->cpuPct - 1.071056 / 15 * 100) < 1e-9);
    const GroupSample* pool = find(sample.groups, kPool);
    const GroupSample* runner =
        find(sample.groups, QStringLiteral("system.slice/pool-runner.service"));
    QVERIFY(pool && runner);
    QVERIFY(std::abs(*pool->cpuPct - 0.074862 / 15 * 100) < 1e-9);
    QVERIFY(*runner->cpuSeconds >= *pool->cpuSeconds);
}

// A process names its group as the list does, escapes and all.
void TestControlGroups::aProcessInAnEscapedUnit()
{
    RecordedLinux machine;
    QVERIFY(machine.show(kSystemdHost, 1));
    // The recorded unit's one process (its pid from the unit's cgroup.procs).
    QVERIFY(machine.write(QStringLiteral("proc/461/stat"),
                          "461 (sleep) S 1 461 461 0 -1 4194560 90 0 0 0 0 0 0 0 20 0 1 0 "
                          "7000 2420736 140 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 "
                          "17 3 0 0\n"));
    // Two hierarchies, two paths: the group is the one on the "0::" line. Taking the first line
    // would give the root.
    QVERIFY(machine.write(QStringLiteral("proc/461/cgroup"),
                          "9:name=systemd:/\n0::/" + kBackup.toUtf8() + '\n'));
    collect::LinuxCollector collector(machine.root(), machine.clock());
    // Depth 3 is just enough for the unit's group. Up to five processes are asked for, but the
    // tree has one.
    collector.setUsageLists(3, 5);
    const metrics::Sample sample = collector.collect();
    QCOMPARE(sample.topProcesses.size(), 1);
    QCOMPARE(sample.topProcesses.front().group, kBackup);
    QVERIFY(find(sample.groups, sample.topProcesses.front().group));
}

// A group whose name is no UTF-8, its files held open: read by its own
// bytes, shown as other names of bytes are.
void TestControlGroups::aGroupNamedOutsideUtf8()
{
    RecordedLinux machine;
    QVERIFY(machine.show(QStringLiteral("podman-host"), 1));
    // Built from bytes, because a lone 0xff is not valid UTF-8 and would not survive as part of an
    // ordinary QString path. For the same reason the directory and file are made with system calls
    // and not with machine.write.
    const QByteArray dir = QFile::encodeName(machine.root() + u'/' + kHierarchy) +
                           QByteArrayLiteral("libpod_parent/odd\xff");
    QVERIFY(::mkdir(dir.constData(), 0755) == 0);
    const QByteArray text("usage_usec 2500000\nuser_usec 2000000\nsystem_usec 500000\n");
    const int fd = ::open((dir + "/cpu.stat").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    // Kept in a variable so the descriptor is closed first: a failing QVERIFY returns from the
    // test at once.
    const bool written = ::write(fd, text.constData(), std::size_t(text.size())) == text.size();
    ::close(fd);
    QVERIFY(written);
    collect::LinuxCollector collector(machine.root(), machine.clock());
    collector.setUsageLists(2, 0);
    collector.limitHeldFiles(1024);
    // The first pass opens the files; the second, at 6 seconds, is due for a new reading and takes
    // it from the held ones.
    for (int pass = 0; pass < 2; ++pass) {
        machine.now = 6.0 * pass;
        const QList<GroupSample> groups = collector.collect().groups;
        // The byte is shown as four characters, a backslash and "xff".
        const GroupSample* odd = find(groups, QStringLiteral("libpod_parent/odd\\xff"));
        QVERIFY2(odd, qPrintable(names(groups).join(u' ')));
        QVERIFY(odd->cpuSeconds);
        QCOMPARE(*odd->cpuSeconds, 2.5);
    }
}

// Runs without a GUI application, so no display is needed. The moc file is included because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestControlGroups)
#include "tst_controlgroups.moc"
