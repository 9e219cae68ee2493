/*
 * Tests how the process raises and reads its limit on open files, and how many files may be held
 * open under a given limit. The first three tests change the real limit of the test process, so
 * they save it at the start and put it back at the end; the last one only does arithmetic on given
 * numbers.
 */
#include "app/heldfileshare.h"
#include "broadcast/openfilelimit.h"

#include <QtTest>

#include <sys/resource.h>

#include <limits>

class TestOpenFileLimit : public QObject
{
    Q_OBJECT

private slots:
    void raisesTheSoftLimitToTheHardOne()
    {
        rlimit original{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &original), 0);
        // The test lowers the soft limit to 256 and needs a hard limit clearly above that, or a
        // raise could not be seen.
        if (original.rlim_max != RLIM_INFINITY && original.rlim_max < 512)
            QSKIP("the hard limit leaves no room to test");

        rlimit lowered = original;
        // Only the soft limit is touched: a process without privileges may move it up and down
        // below the hard limit, but could not raise a lowered hard limit again.
        lowered.rlim_cur = 256;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

        const long long raised = broadcast::raiseOpenFileLimit();
        rlimit now{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &now), 0);
        QCOMPARE(raised, static_cast<long long>(now.rlim_cur));
        QVERIFY(now.rlim_cur > 256);
        QCOMPARE(now.rlim_max, original.rlim_max);
        // Up to 1048576 the raise must reach the hard limit exactly; above that, only the checks
        // before this one apply.
        if (original.rlim_max <= (rlim_t(1) << 20))
            QCOMPARE(now.rlim_cur, original.rlim_max);

        // A second call changes nothing.
        QCOMPARE(broadcast::raiseOpenFileLimit(), raised);
        // The limit holds for the whole process, so the tests that follow would otherwise start
        // from the changed one.
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &original) == 0);
    }

    void neverLowersTheLimit()
    {
        rlimit original{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &original), 0);
        const long long result = broadcast::raiseOpenFileLimit();
        QVERIFY(result >= static_cast<long long>(original.rlim_cur));
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &original) == 0);
    }

    // The one reading of the limit, for the clients, the held files and
    // /metrics alike; what the raise returns is that reading too.
    void readsTheSoftLimit()
    {
        rlimit original{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &original), 0);
        if (original.rlim_max != RLIM_INFINITY && original.rlim_max < 512)
            QSKIP("the hard limit leaves no room to test");
        rlimit lowered = original;
        lowered.rlim_cur = 300;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        QCOMPARE(broadcast::openFileLimit(), qint64(300));
        const qint64 raised = broadcast::raiseOpenFileLimit();
        QCOMPARE(broadcast::openFileLimit(), raised);
        QVERIFY(raised > 300);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &original) == 0);
        // After a change made behind its back the function gives the new value, so it asks the
        // system each time and remembers nothing.
        QCOMPARE(broadcast::openFileLimit(), qint64(original.rlim_cur));
    }

    void heldFilesAreAShareOfTheLimit_data()
    {
        QTest::addColumn<long long>("limit");
        QTest::addColumn<long long>("held");
        // A limit that could not be read counts like the usual 1024.
        QTest::newRow("unknown") << -1LL << 64LL;
        QTest::newRow("none") << 0LL << 0LL;
        // The share is a sixteenth, rounded down: 15 gives 0, 1024 gives 64 and 4096 gives 256.
        QTest::newRow("tiny") << 15LL << 0LL;
        QTest::newRow("usual soft limit") << 1024LL << 64LL;
        QTest::newRow("older hard limit") << 4096LL << 256LL;
        // A sixteenth would be 32768, but the share stops at 1024.
        QTest::newRow("the service's") << 524288LL << 1024LL;
        QTest::newRow("unlimited") << std::numeric_limits<long long>::max() << 1024LL;
    }

    void heldFilesAreAShareOfTheLimit()
    {
        QFETCH(long long, limit);
        QFETCH(long long, held);
        QCOMPARE(app::heldFilesFor(limit), held);
    }
};

QTEST_APPLESS_MAIN(TestOpenFileLimit)
#include "tst_openfilelimit.moc"
