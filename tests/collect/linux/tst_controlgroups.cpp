#include "collect/linux/linuxcollector.h"
#include "logcapture.h"
#include "recordedlinux.h"

#include <QTest>

#include <cmath>

using metrics::GroupKind;
using metrics::GroupSample;

namespace {

const QString kHierarchy = QStringLiteral("sys/fs/cgroup/unified/");
const QString kBusy = QStringLiteral(
    "libpod_parent/libpod-93d91b1a7a34d1d3776e3586ceeefcecba4dc8cd80b7d477181aceb077196f76");
const QString kIdle = QStringLiteral(
    "libpod_parent/libpod-1e334f028a4b523c77c79a48d218852fde3d8513f42a4f9f59e310a73cab57b1");

const GroupSample* find(const QList<GroupSample>& groups, const QString& name)
{
    for (const GroupSample& group : groups) {
        if (group.name == name)
            return &group;
    }
    return nullptr;
}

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

class TestControlGroups : public QObject
{
    Q_OBJECT

private slots:
    void aPodmanHost();
    void everyControllersFigures();
    void depthAndGoneGroups();
    void noHierarchySaysSoOnce();
};

// Recorded on a hybrid host (the old controllers beside cgroup2 at
// sys/fs/cgroup/unified) with podman's cgroupfs driver: a busy container
// and an idle one, a second apart.
void TestControlGroups::aPodmanHost()
{
    RecordedLinux machine;
    QVERIFY(machine.show(QStringLiteral("podman-host"), 1));
    collect::LinuxCollector collector(machine.root(), machine.clock());
    collector.setUsageLists(3, 0);
    const metrics::Sample first = collector.collect();
    QCOMPARE(names(first.groups), QStringList({QStringLiteral("libpod_parent"), kIdle, kBusy}));
    for (const GroupSample& group : first.groups)
        QVERIFY2(!group.cpuPct, qPrintable(group.name)); // nothing yet to take a share from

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
    QVERIFY(std::abs(*busy->cpuPct - 1.219408 / 15 * 100) < 1e-9);
    // Its controllers are all the old hierarchy's: no memory, I/O or task
    // figures, null rather than 0; pressure comes with every group.
    QVERIFY(!busy->memoryBytes && !busy->memoryMaxBytes && !busy->readBytes && !busy->processes);
    QVERIFY(!busy->readBytesPerS && !busy->throttledSeconds);
    QVERIFY(busy->pressure.cpuWaitingS.has_value());

    const GroupSample* idle = find(second.groups, kIdle);
    QVERIFY(idle);
    QCOMPARE(idle->containerId, QStringLiteral("1e334f028a4b"));
    QVERIFY(*idle->cpuPct < 0.01);
    const GroupSample* parent = find(second.groups, QStringLiteral("libpod_parent"));
    QVERIFY(parent);
    QCOMPARE(parent->kind, GroupKind::Group);
    QVERIFY(*parent->cpuSeconds >= *busy->cpuSeconds + *idle->cpuSeconds);

    // Read every five seconds: a second later the same figures stand.
    machine.now = 2.0;
    const metrics::Sample third = collector.collect();
    QCOMPARE(*find(third.groups, kBusy)->cpuPct, *busy->cpuPct);
}

void TestControlGroups::everyControllersFigures()
{
    RecordedLinux machine;
    QVERIFY(machine.show(QStringLiteral("podman-host"), 1));
    QVERIFY(writeFullGroup(machine, QStringLiteral("system.slice/nginx.service"), 1000000, 0));
    QVERIFY(machine.write(kHierarchy + QStringLiteral("system.slice/cpu.stat"),
                          "usage_usec 2000000\n"));
    collect::LinuxCollector collector(machine.root(), machine.clock());
    collector.setUsageLists(3, 0);
    (void)collector.collect();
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
    QCOMPARE(*nginx->readBytesPerS, 2048.0);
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
        collect::LinuxCollector collector(machine.root(), machine.clock());
        collector.setUsageLists(1, 0);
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
        collector.setUsageLists(0, 0);
        QVERIFY(collector.collect().groups.isEmpty());
    }
}

void TestControlGroups::noHierarchySaysSoOnce()
{
    RecordedLinux machine;
    QVERIFY(machine.show(QStringLiteral("container"), 1));
    LogCapture log;
    collect::LinuxCollector collector(machine.root(), machine.clock());
    collector.setUsageLists(3, 0);
    for (int i = 0; i < 3; ++i) {
        machine.now = 6.0 * i;
        QVERIFY(collector.collect().groups.isEmpty());
    }
    QCOMPARE(log.lines().filter(QStringLiteral("control groups")).size(), 1);
}

QTEST_GUILESS_MAIN(TestControlGroups)
#include "tst_controlgroups.moc"
