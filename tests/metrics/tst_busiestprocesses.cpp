#include "metrics/busiestprocesses.h"

#include <QtTest>

using metrics::ProcessLoad;

namespace {

// "pid:cpu:memory" each, space between; "-" for no share.
std::vector<ProcessLoad> loads(const QString& text)
{
    std::vector<ProcessLoad> all;
    for (const QString& item : text.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(u':');
        ProcessLoad load;
        load.pid = parts.at(0).toLongLong();
        if (parts.at(1) != u"-")
            load.cpuPct = parts.at(1).toDouble();
        load.memoryBytes = parts.at(2).toULongLong();
        all.push_back(load);
    }
    return all;
}

} // namespace

// The choice of the busiest processes, as both collectors make it; their own
// tests drive it through their recorded machines.
class TestBusiestProcesses : public QObject
{
    Q_OBJECT

private slots:
    void chosen_data();
    void chosen();
};

void TestBusiestProcesses::chosen_data()
{
    QTest::addColumn<QString>("processes");
    QTest::addColumn<int>("most");
    QTest::addColumn<QString>("kept"); // pids, busiest first

    const QString five = u"10:5:100 20:40:10 30:0:900 40:12:500 50:1:50"_qs;
    QTest::newRow("none asked") << five << 0 << QString();
    QTest::newRow("fewer than none") << five << -3 << QString();
    QTest::newRow("none there") << QString() << 10 << QString();
    QTest::newRow("all, by CPU") << five << 10 << u"20 40 10 50 30"_qs;
    QTest::newRow("one: the busiest by CPU") << five << 1 << u"20"_qs;
    // CPU first, then memory, in turn; the list then ordered by CPU.
    QTest::newRow("two: one of each") << five << 2 << u"20 30"_qs;
    QTest::newRow("three") << five << 3 << u"20 40 30"_qs;
    // 40 is second both by CPU and by memory: counted once, the next taken.
    QTest::newRow("four") << five << 4 << u"20 40 10 30"_qs;
    // The busiest both ways counts once; the next by CPU comes before the next by memory.
    QTest::newRow("busiest both ways") << u"1:90:900 2:50:10 3:1:800 4:2:20"_qs << 2 << u"1 2"_qs;
    // Before any share the choice is by memory alone, in the order taken.
    QTest::newRow("no shares yet") << u"1:-:20 2:-:10 3:-:900 4:-:500"_qs << 2 << u"3 4"_qs;
    // A new process has no share: it comes in by memory only, and goes last.
    QTest::newRow("a new process") << u"1:3:20 2:-:9000 3:7:10 4:0:30"_qs << 3 << u"3 1 2"_qs;
    QTest::newRow("ties to the lower pid")
        << u"9:5:100 3:5:100 7:5:100 5:5:100"_qs << 2 << u"3 5"_qs;
}

void TestBusiestProcesses::chosen()
{
    QFETCH(QString, processes);
    QFETCH(int, most);
    QFETCH(QString, kept);
    const std::vector<ProcessLoad> all = loads(processes);
    QStringList pids;
    for (const std::size_t i : metrics::busiestProcesses(all, most)) {
        QVERIFY(i < all.size());
        pids << QString::number(all[i].pid);
    }
    QCOMPARE(pids.join(u' '), kept);
}

QTEST_GUILESS_MAIN(TestBusiestProcesses)
#include "tst_busiestprocesses.moc"
