#include "metrics/processshares.h"

#include <QtTest>

#include <cmath>

using metrics::ProcessShares;

namespace {

// One process read in one pass: when, its start time and its CPU time.
struct Pass
{
    double at = 0.0;
    quint64 started = 0;
    quint64 cpuTime = 0;
    bool read = true; // false: not listed in this pass
};
using Passes = QList<Pass>;

} // namespace

Q_DECLARE_METATYPE(Passes)

// A process's share of the machine between passes, as both collectors take
// it; their own tests drive it through their recorded machines.
class TestProcessShares : public QObject
{
    Q_OBJECT

private slots:
    void share_data();
    void share();
    void firstPass();
};

void TestProcessShares::share_data()
{
    QTest::addColumn<double>("unitsPerSecond");
    QTest::addColumn<int>("cpus");
    QTest::addColumn<Passes>("passes");
    QTest::addColumn<double>("pct"); // of the last pass; -1: none

    // 100 ticks a second: 150 ticks in 5 s on 2 CPUs is 15 %.
    QTest::newRow("ticks") << 100.0 << 2 << Passes{{10, 7, 1000}, {15, 7, 1150}} << 15.0;
    // Mach units of 125/3 ns: 24e6 a second; 0.5 s of CPU in 0.5 s of 4 CPUs.
    QTest::newRow("mach units") << 24e6 << 4 << Passes{{10, 7, 480000000}, {10.5, 7, 492000000}}
                                << 25.0;
    QTest::newRow("idle") << 100.0 << 1 << Passes{{1, 7, 50}, {2, 7, 50}} << 0.0;
    // More than the machine has (counters read at slightly different times).
    QTest::newRow("at most all") << 100.0 << 1 << Passes{{1, 7, 0}, {2, 7, 130}} << 100.0;
    // A pid given to a later process: not the same one.
    QTest::newRow("pid reused") << 100.0 << 1 << Passes{{1, 7, 500}, {2, 8, 900}} << -1.0;
    QTest::newRow("pid reused, then seen again")
        << 100.0 << 1 << Passes{{1, 7, 500}, {2, 8, 900}, {3, 8, 950}} << 50.0;
    QTest::newRow("CPU time went back") << 100.0 << 1 << Passes{{1, 7, 500}, {2, 7, 400}} << -1.0;
    QTest::newRow("clock went back") << 100.0 << 1 << Passes{{5, 7, 500}, {4, 7, 600}} << -1.0;
    QTest::newRow("no time between") << 100.0 << 1 << Passes{{5, 7, 500}, {5, 7, 600}} << -1.0;
    QTest::newRow("no CPUs known") << 100.0 << 0 << Passes{{1, 7, 500}, {2, 7, 600}} << -1.0;
    QTest::newRow("no time base") << 0.0 << 1 << Passes{{1, 7, 500}, {2, 7, 600}} << -1.0;
    // Compared with the pass before only: one that missed a pass starts again.
    QTest::newRow("missed a pass")
        << 100.0 << 1 << Passes{{1, 7, 500}, {2, 7, 600, false}, {3, 7, 700}} << -1.0;
}

void TestProcessShares::share()
{
    QFETCH(double, unitsPerSecond);
    QFETCH(int, cpus);
    QFETCH(Passes, passes);
    QFETCH(double, pct);
    ProcessShares shares(unitsPerSecond);
    std::optional<double> last;
    for (const Pass& pass : passes) {
        shares.begin(pass.at, cpus);
        // Another process beside it, so that a pass is never empty.
        shares.take(99, 1, 0);
        last = pass.read ? shares.take(42, pass.started, pass.cpuTime) : std::nullopt;
        shares.end();
    }
    if (pct < 0)
        QVERIFY2(!last, qPrintable(QString::number(last.value_or(-1))));
    else
        QCOMPARE(last, std::optional<double>(pct));
}

void TestProcessShares::firstPass()
{
    ProcessShares shares(100.0);
    QVERIFY(!shares.hasPrevious());
    shares.begin(1.0, 4);
    QVERIFY(!shares.take(1, 7, 500));
    QVERIFY(!shares.hasPrevious());
    shares.end();
    QVERIFY(shares.hasPrevious());
}

QTEST_GUILESS_MAIN(TestProcessShares)
#include "tst_processshares.moc"
