#include "bighost.h"
#include "bighostusage.h"
#include "collect/linux/linuxcollector.h"
#include "collect/slowreads.h"
#include "jsonreference.h"
#include "metrics/json.h"
#include "metrics/processstat.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

using collect::LinuxCollector;
using metrics::Sample;

namespace {

// The host's own parts of the messages: what the collector read from the
// tree. Time stamp, host identity and volumes are fixed here, as they come
// from this machine and not from the tree.
void fixMachineParts(Sample& sample, int seq)
{
    sample.timestamp = QDateTime(QDate(2026, 12, 21), QTime(5, 30, 15, 250), QTimeZone::utc());
    sample.seq = quint64(seq);
    sample.volumes.clear();
    for (int i = 0; i < 40; ++i)
        sample.volumes.append(
            {QStringLiteral("/srv/vol%1").arg(i), QStringLiteral("/dev/mapper/vg-vol%1").arg(i),
             i % 3 ? QStringLiteral("ext4") : QStringLiteral("xfs"),
             (quint64(1) << 40) + quint64(i) * 1234567891, quint64(i) * 987654321012 + 4096});
}

QByteArray golden(const QString& name)
{
    QFile file(QStringLiteral(VISTREL_TEST_DATA "/bighost/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// What each process's stat file of the tree says, by its ID.
std::map<qint64, metrics::proc::ProcessStat> processStats(const QString& root)
{
    std::map<qint64, metrics::proc::ProcessStat> stats;
    for (const qint64 pid : bighost::processIds()) {
        QFile file(QStringLiteral("%1/proc/%2/stat").arg(root).arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (const auto stat = metrics::proc::parseProcessStat(file.readAll()))
            stats[pid] = *stat;
    }
    return stats;
}

// A group's usage_usec, as its cpu.stat says.
quint64 usageUsec(const QString& root, const QString& group)
{
    QFile file(root + u'/' + bighost::cgroupHierarchy() + u'/' + group +
               QLatin1String("/cpu.stat"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray first = file.readLine();
    return first.startsWith("usage_usec ") ? first.mid(11).trimmed().toULongLong() : 0;
}

// Every pid with its figure, largest first, the lower pid first on a tie.
std::vector<std::pair<qint64, quint64>> largestFirst(const std::map<qint64, quint64>& figures)
{
    std::vector<std::pair<qint64, quint64>> all(figures.begin(), figures.end());
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return all;
}

} // namespace

// The made-up large host's messages, byte for byte as they were first
// recorded: a faster reader or writer must not change a single one.
class TestBigHost : public QObject
{
    Q_OBJECT

private slots:
    void messagesAsRecorded();
    void cpufreqClocksFollowTheirFiles();
    void groupsDownToTheDepth_data();
    void groupsDownToTheDepth();
    void busiestProcesses();
};

void TestBigHost::messagesAsRecorded()
{
    QTemporaryDir root(bighost::treeTemplate());
    QVERIFY(root.isValid());
    QVERIFY(bighost::writeSnapshot(root.path(), 1));
    double now = 100.0;
    LinuxCollector collector(root.path(), [&now] { return now; });
    collector.setHardwareWait(std::chrono::seconds(30));

    metrics::HostInfo info = collector.hostInfo();
    info.host = QStringLiteral("big-host");
    info.os = QStringLiteral("Debian GNU/Linux 13 (trixie)");
    info.kernel = QStringLiteral("6.12.0-amd64");
    info.arch = QStringLiteral("x86_64");
    const QByteArray hello =
        metrics::json::encode(metrics::json::toJson(info, QStringLiteral("1.4.0"), 1000));

    Sample first = collector.collect();
    fixMachineParts(first, 7);
    const QByteArray firstText =
        metrics::json::encode(metrics::json::toJson(first, QStringLiteral("big-host"), 1000));

    QVERIFY(bighost::writeSnapshot(root.path(), 2));
    now = 102.0;
    Sample second = collector.collect();
    fixMachineParts(second, 8);
    const QByteArray secondText =
        metrics::json::encode(metrics::json::toJson(second, QStringLiteral("big-host"), 1000));

    // To record them anew: VISTREL_BIGHOST_RECORD=DIR writes them there.
    const QString record = qEnvironmentVariable("VISTREL_BIGHOST_RECORD");
    if (!record.isEmpty()) {
        for (const auto& [name, text] :
             {std::pair{"hello.json", hello}, std::pair{"sample-1.json", firstText},
              std::pair{"sample-2.json", secondText}}) {
            QFile file(record + u'/' + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text + '\n');
        }
    }

    // A sample worth comparing: every CPU, disk and busy interface is in it.
    QCOMPARE(second.cpu.cores.size(), bighost::kCpus);
    QCOMPARE(second.devices.size(), bighost::kDisks);
    QVERIFY(second.network.size() > 200);
    QCOMPARE(hello, golden(QStringLiteral("hello.json")));
    QCOMPARE(firstText, golden(QStringLiteral("sample-1.json")));
    QCOMPARE(secondText, golden(QStringLiteral("sample-2.json")));
    // And as they are sent: written straight from the records.
    QCOMPARE(metrics::json::encodeSample(first, QStringLiteral("big-host"), 1000), firstText);
    QCOMPARE(metrics::json::encodeSample(second, QStringLiteral("big-host"), 1000), secondText);
    QCOMPARE(metrics::json::encodeHello(info, QStringLiteral("1.4.0"), 1000), hello);
}

// With an ARM server's clocks, each core's comes from its cpufreq file, which
// the collector holds open: every sample has each file's value as written
// then, though the files change in place.
void TestBigHost::cpufreqClocksFollowTheirFiles()
{
    QTemporaryDir root(bighost::treeTemplate());
    QVERIFY(root.isValid());
    QVERIFY(bighost::writeSnapshot(root.path(), 1, bighost::Clocks::Cpufreq));
    double now = 100.0;
    LinuxCollector collector(root.path(), [&now] { return now; });
    collector.setHardwareWait(std::chrono::seconds(30));
    for (int snapshot = 1; snapshot <= 3; ++snapshot) {
        if (snapshot > 1)
            QVERIFY(bighost::writeCounters(root.path(), snapshot, bighost::Clocks::Cpufreq));
        now += 1.0;
        const Sample sample = collector.collect();
        QCOMPARE(sample.cpu.cores.size(), bighost::kCpus);
        QSet<double> clocks;
        for (const metrics::CoreSample& core : sample.cpu.cores) {
            QFile file(root.filePath(bighost::cpufreqFile(core.id)));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const double khz = file.readAll().trimmed().toDouble();
            QVERIFY2(
                core.mhz && *core.mhz == khz / 1000.0,
                qPrintable(QStringLiteral("core %1 at snapshot %2").arg(core.id).arg(snapshot)));
            clocks.insert(*core.mhz);
        }
        QVERIFY(clocks.size() > bighost::kCpus / 2); // the clocks differ from core to core
    }
}

void TestBigHost::groupsDownToTheDepth_data()
{
    QTest::addColumn<int>("depth");
    QTest::newRow("top level") << 1;
    QTest::newRow("two levels") << 2;
    QTest::newRow("the default") << bighost::kGroupsDepth;
    QTest::newRow("past the deepest") << bighost::kGroupsDepth + 3;
}

// Every group down to the depth and none below it, each of its kind, with
// its share of the machine once the counters have moved.
void TestBigHost::groupsDownToTheDepth()
{
    QFETCH(int, depth);
    QTemporaryDir root(bighost::treeTemplate());
    QVERIFY(root.isValid());
    QVERIFY(bighost::writeSnapshot(root.path(), 1));
    double now = 100.0;
    LinuxCollector collector(root.path(), [&now] { return now; });
    collector.setUsageLists(depth, 0);
    QVERIFY(collector.collect().groups.size() > 0);

    QStringList expected;
    for (const QString& name : bighost::groupNames() + bighost::deepGroupNames()) {
        if (name.count(u'/') < depth)
            expected << name;
    }
    expected.sort();
    QStringList before;
    for (const QString& name : std::as_const(expected))
        before << QString::number(usageUsec(root.path(), name));

    QVERIFY(bighost::writeCounters(root.path(), 2));
    now += collect::SlowReads::kEverySec;
    const Sample sample = collector.collect();
    QStringList names;
    for (const metrics::GroupSample& group : sample.groups)
        names << group.name;
    QCOMPARE(names, expected);
    if (depth == bighost::kGroupsDepth) {
        QCOMPARE(names.size(), bighost::kGroups);
        std::map<metrics::GroupKind, int> kinds;
        std::map<QString, int> runtimes;
        for (const metrics::GroupSample& group : sample.groups) {
            ++kinds[group.kind];
            if (group.kind == metrics::GroupKind::Container) {
                ++runtimes[group.runtime];
                QCOMPARE(group.containerId.size(), 12);
                QVERIFY(group.name.contains(group.containerId));
            }
        }
        using metrics::GroupKind;
        QCOMPARE(kinds[GroupKind::Slice], bighost::kSlices);
        QCOMPARE(kinds[GroupKind::Service], bighost::kServices);
        QCOMPARE(kinds[GroupKind::Scope], bighost::kScopes);
        QCOMPARE(kinds[GroupKind::Group], bighost::kMounts);
        QCOMPARE(kinds[GroupKind::Pod], bighost::kPods);
        QCOMPARE(kinds[GroupKind::Container], bighost::kPodmanContainers + bighost::kPodContainers);
        QCOMPARE(runtimes[QStringLiteral("podman")], bighost::kPodmanContainers);
        QCOMPARE(runtimes[QStringLiteral("containerd")], bighost::kPodContainers);
    }

    // Each group's share: what its usage_usec grew by over the five seconds,
    // of the machine's 256 CPUs.
    for (qsizetype i = 0; i < sample.groups.size(); ++i) {
        const metrics::GroupSample& group = sample.groups.at(i);
        const double grew = double(usageUsec(root.path(), group.name) - before.at(i).toULongLong());
        const double share = grew / 1e6 / collect::SlowReads::kEverySec / bighost::kCpus * 100.0;
        QVERIFY2(group.cpuPct && qAbs(*group.cpuPct - share) < 1e-9,
                 qPrintable(group.name + QStringLiteral(": %1").arg(group.cpuPct.value_or(-1))));
    }
}

// The ten busiest of 5,000 processes: with no tie among them, the five
// first by CPU over the five seconds and the five first by resident memory,
// as the stat files written say, busiest by CPU first.
void TestBigHost::busiestProcesses()
{
    constexpr int kMost = 10;
    QTemporaryDir root(bighost::treeTemplate());
    QVERIFY(root.isValid());
    QVERIFY(bighost::writeSnapshot(root.path(), 1));
    const std::map<qint64, metrics::proc::ProcessStat> first = processStats(root.path());
    QCOMPARE(int(first.size()), bighost::kProcesses);
    double now = 100.0;
    LinuxCollector collector(root.path(), [&now] { return now; });
    collector.setUsageLists(bighost::kGroupsDepth, kMost);
    collector.collect();
    QVERIFY(bighost::writeCounters(root.path(), 2));
    now += collect::SlowReads::kEverySec;
    const Sample sample = collector.collect();

    const std::map<qint64, metrics::proc::ProcessStat> second = processStats(root.path());
    std::map<qint64, quint64> cpu, memory;
    for (const auto& [pid, stat] : second) {
        const metrics::proc::ProcessStat& before = first.at(pid);
        cpu[pid] = stat.userTicks + stat.systemTicks - before.userTicks - before.systemTicks;
        memory[pid] = stat.residentPages;
    }
    QList<qint64> byCpu, byMemory;
    for (const auto& [figures, first] : {std::pair{&cpu, &byCpu}, std::pair{&memory, &byMemory}}) {
        const auto all = largestFirst(*figures);
        for (int i = 0; i < kMost / 2; ++i)
            *first << all.at(std::size_t(i)).first;
        // No tie at the edge: the choice is the figures', not the tie's rule.
        QVERIFY(all.at(kMost / 2 - 1).second > all.at(kMost / 2).second);
    }
    const std::set<qint64> expected = [&] {
        std::set<qint64> both(byCpu.cbegin(), byCpu.cend());
        both.insert(byMemory.cbegin(), byMemory.cend());
        return both;
    }();
    QCOMPARE(int(expected.size()), kMost); // none of them first by both

    QCOMPARE(sample.topProcesses.size(), kMost);
    std::set<qint64> listed;
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    for (qsizetype i = 0; i < sample.topProcesses.size(); ++i) {
        const metrics::ProcessSample& process = sample.topProcesses.at(i);
        listed.insert(process.pid);
        if (i < byCpu.size())
            QCOMPARE(process.pid, byCpu.at(i));
        QVERIFY(process.cpuPct);
        QCOMPARE(*process.cpuPct, double(cpu[process.pid]) / ticks / collect::SlowReads::kEverySec /
                                      bighost::kCpus * 100.0);
        QCOMPARE(process.memoryBytes, std::optional<quint64>(second.at(process.pid).residentPages *
                                                             quint64(::sysconf(_SC_PAGESIZE))));
        QCOMPARE(process.name, QString::fromUtf8(second.at(process.pid).name));
        QFile group(QStringLiteral("%1/proc/%2/cgroup").arg(root.path()).arg(process.pid));
        QVERIFY(group.open(QIODevice::ReadOnly));
        QCOMPARE(QByteArray("0::/" + process.group.toUtf8() + '\n'), group.readAll());
    }
    QCOMPARE(listed, expected);
}

QTEST_GUILESS_MAIN(TestBigHost)
#include "tst_bighost.moc"
