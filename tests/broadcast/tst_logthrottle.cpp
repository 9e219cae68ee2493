/*
 * Tests the limiting of log lines at two levels. LineQuota is driven by hand: lines go through
 * admit(), then endPeriod() returns how many were held back, so no clock is involved. LogThrottle
 * closes its periods by itself while the event loop runs, and its summaries are read from the
 * captured log. In both, a period that overran keeps the following one shut, so state carries over
 * from period to period.
 */
#include "broadcast/logthrottle.h"
#include "logcapture.h"

#include <QtTest>

using broadcast::LineQuota;
using broadcast::LogThrottle;

class TestLogThrottle : public QObject
{
    Q_OBJECT

private slots:
    void quotaOverPeriods_data()
    {
        QTest::addColumn<QList<int>>("linesPerPeriod");
        QTest::addColumn<QList<int>>("written");
        QTest::addColumn<QList<int>>("summedUp");

        // A quota of three.
        QTest::newRow("ordinary") << QList<int>{2, 3, 0, 1} << QList<int>{2, 3, 0, 1}
                                  << QList<int>{0, 0, 0, 0};
        QTest::newRow("one burst")
            << QList<int>{50, 0, 2} << QList<int>{3, 0, 2} << QList<int>{47, 0, 0};
        // While the crowd stays, nothing but the summary; a quiet period
        // after it is summed up too, and the next writes lines again.
        QTest::newRow("a crowd that stays")
            << QList<int>{100, 100, 100, 2, 2} << QList<int>{3, 0, 0, 0, 2}
            << QList<int>{97, 100, 100, 2, 0};
        // Exactly three lines still count as quiet. The first period overruns by one, so the
        // second writes none and sums up 3; the third is open again.
        QTest::newRow("just past the quota")
            << QList<int>{4, 3, 3} << QList<int>{3, 0, 3} << QList<int>{1, 3, 0};
    }

    void quotaOverPeriods()
    {
        QFETCH(QList<int>, linesPerPeriod);
        QFETCH(QList<int>, written);
        QFETCH(QList<int>, summedUp);
        // One quota serves the whole row, because whether a period starts open depends on the one
        // before.
        LineQuota quota(3);
        qint64 all = 0;
        qint64 accounted = 0;
        for (qsizetype period = 0; period < linesPerPeriod.size(); ++period) {
            int admitted = 0;
            for (int line = 0; line < linesPerPeriod.at(period); ++line)
                admitted += quota.admit() ? 1 : 0;
            const qint64 summed = quota.endPeriod();
            QCOMPARE(admitted, written.at(period));
            QCOMPARE(summed, qint64(summedUp.at(period)));
            all += linesPerPeriod.at(period);
            accounted += admitted + summed;
        }
        // Every line is either written or counted in a summary.
        QCOMPARE(accounted, all);
    }

    void summaryLineAtTheEndOfAPeriod()
    {
        LogCapture log;
        LogThrottle throttle(QStringLiteral("clients refused"), nullptr, 2, 1);
        int written = 0;
        for (int i = 0; i < 5; ++i)
            written += throttle.admit() ? 1 : 0;
        QCOMPARE(written, 2);
        // The event loop has not run since the throttle was made, so the three held-back lines are
        // counted but not yet reported.
        QVERIFY(log.lines().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(
            log.lines(), QStringList{"INFO: 3 more clients refused in the last 1 s"}, 5000);
        // The next period is summed up as well, even when it is quiet.
        QVERIFY(!throttle.admit());
        QTRY_COMPARE_WITH_TIMEOUT(log.lines().size(), 2, 5000);
        QCOMPARE(log.lines().last(), "INFO: 1 more clients refused in the last 1 s");
    }

    void whatIsCountedIsWrittenWhenTheThrottleGoes()
    {
        LogCapture log;
        {
            // Ten seconds cannot pass in this scope, so the summary has to come from the
            // destructor. The log is declared outside to still be there for it.
            LogThrottle throttle(QStringLiteral("clients connected"), nullptr, 1, 10);
            QVERIFY(throttle.admit());
            QVERIFY(!throttle.admit());
        }
        QCOMPARE(log.lines(), QStringList{"INFO: 1 more clients connected in the last 10 s"});
    }
};

QTEST_GUILESS_MAIN(TestLogThrottle)
#include "tst_logthrottle.moc"
