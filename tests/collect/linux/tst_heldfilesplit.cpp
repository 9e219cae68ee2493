#include "collect/linux/linuxcollector.h"
#include "recordedlinux.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// The collector's share of descriptors, split between its kinds of held
// files: a sixteenth for the scrape's fixed kernel files, up to their most;
// of the rest, the hardware's what it needs up to a quarter (hwmon first, then
// the energy counters, then the batteries and adapters), half of the rest
// for clock files where cpuinfo has no clocks, the rest for operstate files.
class TestHeldFileSplit : public QObject
{
    Q_OBJECT

private slots:
    void eachKindHoldsItsPart_data();
    void eachKindHoldsItsPart();
};

// Only where this process's descriptors can be counted in /proc.
#ifdef Q_OS_LINUX
namespace {

constexpr int kCpus = 8;
constexpr int kLinks = 10;

// The laptop's 15 hwmon inputs, 9 battery and adapter files and 2 energy
// counters, with kCpus CPUs (cpufreq files each, "cpu MHz" lines or not)
// and kLinks links that are up; 8 of the fixed files a scrape reads.
bool makeMachine(RecordedLinux& machine, bool cpuinfoClocks)
{
    if (!machine.show(QStringLiteral("laptop"), 1))
        return false;
    QByteArray stat = "cpu  1 0 0 1 0 0 0 0\n";
    QByteArray cpuinfo;
    for (int cpu = 0; cpu < kCpus; ++cpu) {
        stat += "cpu" + QByteArray::number(cpu) + " 1 0 0 1 0 0 0 0\n";
        cpuinfo += "processor\t: " + QByteArray::number(cpu) + "\n";
        if (cpuinfoClocks)
            cpuinfo += "cpu MHz\t\t: 2000.000\n";
        cpuinfo += "\n";
        if (!machine.write(
                QStringLiteral("sys/devices/system/cpu/cpu%1/cpufreq/scaling_cur_freq").arg(cpu),
                "2000000\n"))
            return false;
    }
    QByteArray netdev;
    for (int link = 0; link < kLinks; ++link) {
        const QString name = QStringLiteral("eth%1").arg(link);
        netdev += name.toLatin1() + ": 1000 0 0 0 0 0 0 0 1000 0 0 0 0 0 0 0\n";
        if (!machine.write(QStringLiteral("sys/class/net/%1/operstate").arg(name), "up\n"))
            return false;
    }
    // Six more of the fixed files a scrape reads, eight with these two.
    for (const char* file : {"proc/loadavg", "proc/meminfo", "proc/vmstat", "proc/sys/fs/file-nr",
                             "proc/net/snmp", "proc/net/sockstat"})
        if (!machine.write(QLatin1String(file), "0\n"))
            return false;
    return machine.write(QStringLiteral("proc/stat"), stat) &&
           machine.write(QStringLiteral("proc/cpuinfo"), cpuinfo) &&
           machine.write(QStringLiteral("proc/net/dev"), netdev);
}

// This process's open files below root, counted by the directory they are in.
QMap<QString, int> heldBelow(const QString& root)
{
    const QString canonical = QDir(root).canonicalPath() + u'/';
    const QStringList kinds = {
        QStringLiteral("sys/class/hwmon/"),        QStringLiteral("sys/class/powercap/"),
        QStringLiteral("sys/class/power_supply/"), QStringLiteral("sys/devices/system/cpu/"),
        QStringLiteral("sys/class/net/"),          QStringLiteral("proc/")};
    QMap<QString, int> held;
    for (const QString& kind : kinds)
        held[kind] = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (!target.startsWith(canonical))
            continue;
        const QString below = target.mid(canonical.size());
        for (const QString& kind : kinds) {
            if (below.startsWith(kind))
                ++held[kind];
        }
    }
    return held;
}

} // namespace
#endif

void TestHeldFileSplit::eachKindHoldsItsPart_data()
{
    QTest::addColumn<bool>("cpuinfoClocks");
    QTest::addColumn<int>("files");
    // What is held after one sample: at most what the machine has of each
    // (of the hwmon files, 15 the hardware's and the CPU temperature's one).
    QTest::addColumn<int>("hwmon");
    QTest::addColumn<int>("powercap");
    QTest::addColumn<int>("supplies");
    QTest::addColumn<int>("clocks");
    QTest::addColumn<int>("operstates");
    // Then what a scrape keeps of the fixed kernel files this tree has.
    QTest::addColumn<int>("scrape");

    QTest::newRow("none") << false << 0 << 0 << 0 << 0 << 0 << 0 << 0;
    QTest::newRow("a few") << false << 8 << 2 << 0 << 0 << 3 << 3 << 0;
    QTest::newRow("odd rest: the smaller half to the clocks")
        << false << 12 << 3 << 0 << 0 << 4 << 5 << 0;
    QTest::newRow("one for the scrape, the hwmon files first")
        << false << 16 << 3 << 0 << 0 << 6 << 6 << 1;
    QTest::newRow("more clocks than CPUs") << false << 30 << 7 << 0 << 0 << 8 << 10 << 1;
    QTest::newRow("then the energy counters") << false << 80 << 16 << 2 << 0 << 8 << 10 << 5;
    QTest::newRow("then the batteries") << false << 96 << 16 << 2 << 4 << 8 << 10 << 6;
    QTest::newRow("all the hardware needs") << false << 116 << 16 << 2 << 9 << 8 << 10 << 7;
    QTest::newRow("the most") << false << 1024 << 16 << 2 << 9 << 8 << 10 << 8;
    QTest::newRow("cpuinfo clocks: the rest to the links")
        << true << 12 << 3 << 0 << 0 << 0 << 9 << 0;
    QTest::newRow("cpuinfo clocks, a few") << true << 8 << 2 << 0 << 0 << 0 << 6 << 0;
    QTest::newRow("cpuinfo clocks, the most") << true << 1024 << 16 << 2 << 9 << 0 << 10 << 8;
}

void TestHeldFileSplit::eachKindHoldsItsPart()
{
#ifndef Q_OS_LINUX
    QSKIP("counts this process's descriptors in /proc");
#else
    QFETCH(bool, cpuinfoClocks);
    QFETCH(int, files);
    QFETCH(int, hwmon);
    QFETCH(int, powercap);
    QFETCH(int, supplies);
    QFETCH(int, clocks);
    QFETCH(int, operstates);
    QFETCH(int, scrape);

    RecordedLinux machine;
    QVERIFY(makeMachine(machine, cpuinfoClocks));
    collect::LinuxCollector collector(machine.root(), machine.clock());
    collector.limitHeldFiles(files);
    const metrics::Sample sample = collector.collect();
    QCOMPARE(sample.network.size(), kLinks);
    QCOMPARE(sample.fans.size(), 2);

    const QMap<QString, int> held = heldBelow(machine.root());
    QCOMPARE(held.value(QStringLiteral("sys/class/hwmon/")), hwmon);
    QCOMPARE(held.value(QStringLiteral("sys/class/powercap/")), powercap);
    QCOMPARE(held.value(QStringLiteral("sys/class/power_supply/")), supplies);
    QCOMPARE(held.value(QStringLiteral("sys/devices/system/cpu/")), clocks);
    QCOMPARE(held.value(QStringLiteral("sys/class/net/")), operstates);
    QCOMPARE(held.value(QStringLiteral("proc/")), 0);

    // A scrape keeps its part open from one to the next, and no more.
    for (int scrapes = 0; scrapes < 2; ++scrapes)
        QVERIFY(!collector.scrapeFamilies().isEmpty());
    const QMap<QString, int> kept = heldBelow(machine.root());
    QCOMPARE(kept.value(QStringLiteral("proc/")), scrape);
    QCOMPARE(kept.value(QStringLiteral("sys/class/net/")), operstates);
#endif
}

QTEST_GUILESS_MAIN(TestHeldFileSplit)
#include "tst_heldfilesplit.moc"
