/*
 * Feeds short sequences of tick readings to a CpuUsage and checks the percentages it reports after
 * the last one. Each reading goes in through take(), with the total and the per-CPU ticks kept
 * apart, and the results are then asked for by totalPct() and corePct(). Only the last two
 * readings count, and a value missing from either of them leaves that percentage without a result
 * while the others are unaffected.
 */
#include "metrics/cpuusage.h"

#include <QtTest>

#include <cmath>

using metrics::CpuTicks;
using metrics::CpuUsage;

namespace {

// One reading: the total (-1: none), then each CPU as total and idle ticks
// (-1 and -1: none, an offline CPU).
struct Reading
{
    qint64 total = -1;
    qint64 totalIdle = -1;
    QList<std::pair<qint64, qint64>> cores;
};
using Readings = QList<Reading>;
using Percentages = QList<double>; // the total's, then each CPU's; NaN: no value

// Turns the tables' -1 marker into an absent reading. Only the total decides; idle is not looked
// at when the total is negative.
std::optional<CpuTicks> ticks(qint64 total, qint64 idle)
{
    if (total < 0)
        return std::nullopt;
    return CpuTicks{quint64(total), quint64(idle)};
}

} // namespace

Q_DECLARE_METATYPE(Reading)

// The usage of the latest reading against the one before, as the collectors
// of both systems ask for it; the collectors' own tests drive it through
// their recorded machines.
class TestCpuUsage : public QObject
{
    Q_OBJECT

private slots:
    void lastTwoReadings_data()
    {
        QTest::addColumn<Readings>("readings");
        QTest::addColumn<Percentages>("expected"); // after the last reading

        const double none = std::nan("");
        QTest::newRow("first reading: nothing to compare with")
            << Readings{{200, 100, {{100, 50}}}} << Percentages{none, none};
        // The total grows by 200 with 150 idle, giving 25; the CPUs grow by 100 each with 75 and
        // 25 idle, giving 25 and 75.
        QTest::newRow("two readings")
            << Readings{{200, 100, {{100, 50}, {100, 50}}}, {400, 250, {{200, 125}, {200, 75}}}}
            << Percentages{25.0, 25.0, 75.0};
        QTest::newRow("a CPU that comes online has no value yet")
            << Readings{{100, 50, {{100, 50}}}, {300, 150, {{200, 100}, {100, 50}}}}
            << Percentages{50.0, 50.0, none};
        QTest::newRow("a CPU offline keeps its place")
            << Readings{{100, 50, {{100, 50}, {100, 50}}}, {200, 100, {{200, 100}, {-1, -1}}}}
            << Percentages{50.0, 50.0, none};
        // The second CPU has ticks in the first and third readings, but the comparison does not
        // reach back over the gap.
        QTest::newRow("a CPU back from offline starts again")
            << Readings{{100, 50, {{100, 50}, {100, 50}}},
                        {200, 100, {{200, 100}, {-1, -1}}},
                        {300, 150, {{300, 150}, {300, 150}}}}
            << Percentages{50.0, 50.0, none};
        QTest::newRow("a CPU gone from the end")
            << Readings{{100, 50, {{100, 50}, {100, 50}}}, {200, 100, {{200, 100}}}}
            << Percentages{50.0, 50.0};
        // The total and each CPU are judged separately: the first two fell, while the second CPU
        // still gets 50 from 100 ticks with 50 idle.
        QTest::newRow("ticks that went backwards")
            << Readings{{1000, 500, {{1000, 500}, {1000, 500}}}, {900, 600, {{10, 5}, {1100, 550}}}}
            << Percentages{none, none, 50.0};
        // The lower reading serves as the new baseline: 110 - 10 = 100 ticks, 30 - 5 = 25 of them
        // idle, so 75.
        QTest::newRow("and the reading after them counts from them")
            << Readings{{1000, 500, {{1000, 500}}}, {10, 5, {{10, 5}}}, {110, 30, {{110, 30}}}}
            << Percentages{75.0, 75.0};
        QTest::newRow("no total in one reading")
            << Readings{{100, 50, {{100, 50}}}, {-1, -1, {{200, 100}}}} << Percentages{none, 50.0};
        QTest::newRow("and none against it")
            << Readings{{100, 50, {{100, 50}}}, {-1, -1, {{200, 100}}}, {300, 150, {{300, 150}}}}
            << Percentages{none, 50.0};
    }

    void lastTwoReadings()
    {
        QFETCH(Readings, readings);
        QFETCH(Percentages, expected);

        CpuUsage usage;
        for (const Reading& reading : readings) {
            QList<std::optional<CpuTicks>> cores;
            // An offline CPU is appended as an empty entry rather than skipped, because the
            // position in the list is the CPU's number.
            for (const auto& [total, idle] : reading.cores)
                cores.append(ticks(total, idle));
            usage.take(ticks(reading.total, reading.totalIdle), cores);
        }
        // An expected NaN demands an absent value. Otherwise the value must be there and match
        // within a relative tolerance, under which an expected 0 would match only an exact 0.
        const auto compare = [](std::optional<double> pct, double want) {
            return std::isnan(want) ? !pct : pct && qFuzzyCompare(*pct, want);
        };
        QVERIFY2(compare(usage.totalPct(), expected.at(0)), "total");
        // Entry 0 of the expected list belongs to the total, so CPU n is found at n + 1.
        for (int cpu = 0; cpu + 1 < expected.size(); ++cpu)
            QVERIFY2(compare(usage.corePct(cpu), expected.at(cpu + 1)),
                     qPrintable(QStringLiteral("cpu%1").arg(cpu)));
        // Beyond the CPUs of the reading, and before them, there is no value.
        QVERIFY(!usage.corePct(int(expected.size() - 1)));
        QVERIFY(!usage.corePct(-1));
    }
};

QTEST_APPLESS_MAIN(TestCpuUsage)
#include "tst_cpuusage.moc"
