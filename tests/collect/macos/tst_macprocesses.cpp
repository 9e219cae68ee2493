// The busiest processes of the recorded Macs, as the macOS collector lists them.

#include "collect/macos/maccollector.h"
#include "collect/slowreads.h"
#include "recordedmacs.h"

#include <QtTest>

using collect::MacCollector;
using collect::SlowReads;
using collect::darwin::standin::Process;
using recorded::RecordedMac;

namespace {

constexpr quint64 kMiB = 1024 * 1024;

// Each process as "pid name user cpu% MiB", busiest first.
QString listed(const metrics::Sample& sample)
{
    QStringList list;
    for (const metrics::ProcessSample& p : sample.topProcesses)
        list << QStringLiteral("%1 %2 %3 %4 %5")
                    .arg(p.pid)
                    .arg(p.name, p.user,
                         p.cpuPct ? QString::number(*p.cpuPct, 'f', 2) : QStringLiteral("-"))
                    .arg(p.memoryBytes ? QString::number(*p.memoryBytes / double(kMiB)) : u"-"_qs);
    return list.join(u'|');
}

Process* find(RecordedMac& mac, qint32 pid)
{
    for (Process& p : mac.processes) {
        if (p.pid == pid)
            return &p;
    }
    return nullptr;
}

// The laptop's list after two samples 0.5 s apart.
const QString kLaptopShares = QStringLiteral(
    "3001 node 502 25.00 300|913 com.apple.WebKit.WebContent ana 12.50 900|812 Safari ana 5.00 "
    "1536|0 kernel_task root 2.50 64|148 WindowServer _windowserver 1.25 600|1044 mds_stores root "
    "0.25 80|1 launchd root 0.00 20");

} // namespace

class TestMacProcesses : public QObject
{
    Q_OBJECT

private slots:
    void firstPassThenShares();
    void repeatedBetweenReads();
    void reusedPid();
    void mostListed_data();
    void mostListed();
    void intelTimesInNanoseconds();
    void listGrowsAfterTheCount();
    void oneCallFails_data();
    void oneCallFails();
    void everyCallFails();
    void longUserEntry();
};

void TestMacProcesses::firstPassThenShares()
{
    RecordedMac mac;
    recorded::AppleSiliconLaptop laptop(mac);
    double now = 10.0;
    {
        MacCollector collector([&now] { return now; });
        collector.setUsageLists(3, 10);
        const metrics::Sample first = collector.collect();
        // No shares yet; xpcproxy, gone when asked, is not listed; no groups on a Mac.
        QCOMPARE(first.topProcesses.size(), 7);
        for (const metrics::ProcessSample& p : first.topProcesses) {
            QVERIFY2(!p.cpuPct, qPrintable(listed(first)));
            QVERIFY(p.pid != 2210);
            QVERIFY(p.group.isEmpty());
        }
        QVERIFY(first.groups.isEmpty());

        // The first pass had nothing to compare with: the next sample reads again.
        laptop.advance();
        now += 0.5;
        const metrics::Sample second = collector.collect();
        QCOMPARE(listed(second), kLaptopShares);
        QVERIFY(second.groups.isEmpty());
    }
    VERIFY_CLEAN(mac);
}

void TestMacProcesses::repeatedBetweenReads()
{
    RecordedMac mac;
    recorded::AppleSiliconLaptop laptop(mac);
    double now = 10.0;
    {
        MacCollector collector([&now] { return now; });
        collector.setUsageLists(0, 10);
        collector.collect();
        laptop.advance();
        now += 0.5;
        collector.collect();

        // Safari grows and node is busier; not read again until the cadence says so.
        find(mac, 812)->residentBytes = 2048 * kMiB;
        find(mac, 3001)->userTime += 240000000; // 10 CPU seconds
        now += SlowReads::kEverySec - 0.5;
        QCOMPARE(listed(collector.collect()), kLaptopShares);

        now += 0.5;
        const metrics::Sample read = collector.collect();
        QCOMPARE(read.topProcesses.first().pid, 3001);
        QCOMPARE(read.topProcesses.first().cpuPct, std::optional<double>(50.0));
        QVERIFY2(listed(read).contains(u"812 Safari ana 0.00 2048"), qPrintable(listed(read)));

        // A clock that went back reads again at once, with nothing to take shares from.
        now -= 1.0;
        const metrics::Sample back = collector.collect();
        QVERIFY(!back.topProcesses.isEmpty());
        for (const metrics::ProcessSample& p : back.topProcesses)
            QVERIFY2(!p.cpuPct, qPrintable(listed(back)));
    }
    VERIFY_CLEAN(mac);
}

void TestMacProcesses::reusedPid()
{
    RecordedMac mac;
    recorded::AppleSiliconLaptop laptop(mac);
    double now = 10.0;
    {
        MacCollector collector([&now] { return now; });
        collector.setUsageLists(0, 10);
        collector.collect();
        laptop.advance();
        now += 0.5;
        collector.collect();

        // Safari quit; a newer process was given its pid, with more CPU time
        // than Safari had, and so no share until it was seen twice.
        *find(mac, 812) =
            recorded::process(812, 0, "ssh", 1700086400, 900000, 900000, 8 * kMiB, 24000);
        now += SlowReads::kEverySec;
        const metrics::Sample reused = collector.collect();
        // Idle since: ties in the order they were taken; the one without a share last.
        QCOMPARE(listed(reused),
                 u"0 kernel_task root 0.00 64|913 com.apple.WebKit.WebContent ana 0.00 900|1 "
                 u"launchd root 0.00 20|148 WindowServer _windowserver 0.00 600|3001 node 502 0.00 "
                 u"300|1044 mds_stores root 0.00 80|812 ssh root - 8"_qs);

        find(mac, 812)->systemTime += 2500 * 24000; // 2.5 CPU seconds in 5 s
        now += SlowReads::kEverySec;
        const metrics::Sample next = collector.collect();
        QVERIFY2(listed(next).startsWith(u"812 ssh root 12.50 8|"), qPrintable(listed(next)));
    }
    VERIFY_CLEAN(mac);
}

void TestMacProcesses::mostListed_data()
{
    QTest::addColumn<int>("most");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << 0 << QString();
    // The busiest by CPU and by memory in turn, then by CPU.
    QTest::newRow("two") << 2 << u"3001 node 502 25.00 300|812 Safari ana 5.00 1536"_qs;
    QTest::newRow("four") << 4
                          << u"3001 node 502 25.00 300|913 com.apple.WebKit.WebContent ana 12.50 "
                             u"900|812 Safari ana 5.00 1536|148 WindowServer _windowserver 1.25 "
                             u"600"_qs;
    QTest::newRow("more than there are") << 100 << kLaptopShares;
}

void TestMacProcesses::mostListed()
{
    QFETCH(int, most);
    QFETCH(QString, expected);
    RecordedMac mac;
    recorded::AppleSiliconLaptop laptop(mac);
    double now = 10.0;
    {
        MacCollector collector([&now] { return now; });
        collector.setUsageLists(0, most);
        collector.collect();
        laptop.advance();
        now += 0.5;
        QCOMPARE(listed(collector.collect()), expected);
    }
    VERIFY_CLEAN(mac);
}

void TestMacProcesses::intelTimesInNanoseconds()
{
    RecordedMac mac;
    recorded::IntelMac intel(mac);
    double now = 10.0;
    {
        MacCollector collector([&now] { return now; });
        collector.setUsageLists(0, 10);
        collector.collect();
        // Xcode used 1.5 CPU seconds in 1 s of two CPUs; kernel_task 0.1.
        find(mac, 640)->userTime += 1500000000;
        find(mac, 0)->systemTime += 100000000;
        now += 1.0;
        QCOMPARE(listed(collector.collect()),
                 u"640 Xcode ben 75.00 3072|0 kernel_task root 5.00 512|1 launchd root 0.00 24"_qs);
    }
    VERIFY_CLEAN(mac);
}

void TestMacProcesses::listGrowsAfterTheCount()
{
    RecordedMac mac;
    recorded::AppleSiliconLaptop laptop(mac);
    // Far more processes than the count said; the biggest listed last.
    mac.processCount = 3;
    for (qint32 pid = 5000; pid < 5100; ++pid)
        mac.processes.push_back(
            recorded::process(pid, 501, "worker", 1700086000, 1, 1, 4 * kMiB, 24000));
    find(mac, 5099)->residentBytes = 4096 * kMiB;
    {
        MacCollector collector([] { return 10.0; });
        collector.setUsageLists(0, 1000);
        const metrics::Sample sample = collector.collect();
        QCOMPARE(sample.topProcesses.size(), 107);
        collector.setUsageLists(0, 2);
    }
    {
        MacCollector collector([] { return 10.0; });
        collector.setUsageLists(0, 2);
        const metrics::Sample sample = collector.collect();
        QCOMPARE(sample.topProcesses.size(), 2);
        QVERIFY2(listed(sample).contains(u"5099 worker ana - 4096"), qPrintable(listed(sample)));
    }
    VERIFY_CLEAN(mac);
}

void TestMacProcesses::oneCallFails_data()
{
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the list") << QByteArray("proc_listallpids") << QString();
    QTest::newRow("one process's information")
        << QByteArray("proc_pidinfo 812")
        << u"3001 node 502 25.00 300|913 com.apple.WebKit.WebContent ana 12.50 900|148 "
           u"WindowServer _windowserver 1.25 600"_qs;
    // Without the time base there are no shares; the memory still counts.
    QTest::newRow("the time base")
        << QByteArray("mach_timebase_info")
        << u"812 Safari ana - 1536|913 com.apple.WebKit.WebContent ana - 900|148 WindowServer "
           u"_windowserver - 600"_qs;
    QTest::newRow("the user directory")
        << QByteArray("getpwuid_r")
        << u"3001 node 502 25.00 300|913 com.apple.WebKit.WebContent 501 12.50 900|812 Safari 501 "
           u"5.00 1536"_qs;
}

void TestMacProcesses::oneCallFails()
{
    QFETCH(QByteArray, call);
    QFETCH(QString, expected);
    RecordedMac mac;
    recorded::AppleSiliconLaptop laptop(mac);
    mac.failingCalls.insert(call);
    double now = 10.0;
    {
        MacCollector collector([&now] { return now; });
        collector.setUsageLists(0, 3);
        collector.collect();
        laptop.advance();
        now += 0.5;
        QCOMPARE(listed(collector.collect()), expected);
    }
    VERIFY_CLEAN(mac);
}

void TestMacProcesses::everyCallFails()
{
    RecordedMac mac;
    recorded::AppleSiliconLaptop laptop(mac);
    mac.everyCallFails = true;
    double now = 10.0;
    {
        MacCollector collector([&now] { return now; });
        collector.setUsageLists(0, 10);
        QVERIFY(collector.collect().topProcesses.isEmpty());
        // The machine answers again: read at once, since nothing was read before.
        mac.everyCallFails = false;
        now += 0.5;
        QCOMPARE(collector.collect().topProcesses.size(), 7);
    }
    VERIFY_CLEAN(mac);
}

void TestMacProcesses::longUserEntry()
{
    RecordedMac mac;
    recorded::AppleSiliconLaptop laptop(mac);
    // More than the look-up's first buffer holds.
    const QByteArray name(3000, 'u');
    mac.userNames.insert(502, name);
    {
        MacCollector collector([] { return 10.0; });
        collector.setUsageLists(0, 10);
        const metrics::Sample sample = collector.collect();
        const auto node =
            std::find_if(sample.topProcesses.begin(), sample.topProcesses.end(),
                         [](const metrics::ProcessSample& p) { return p.pid == 3001; });
        QVERIFY(node != sample.topProcesses.end());
        QCOMPARE(node->user, QString::fromLatin1(name));
    }
    VERIFY_CLEAN(mac);
}

QTEST_GUILESS_MAIN(TestMacProcesses)
#include "tst_macprocesses.moc"
