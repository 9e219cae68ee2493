#include "app/openfilelimit.h"

#include <QtTest>

#include <sys/resource.h>

class TestOpenFileLimit : public QObject
{
    Q_OBJECT

private slots:
    void raisesTheSoftLimitToTheHardOne()
    {
        rlimit original{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &original), 0);
        if (original.rlim_max != RLIM_INFINITY && original.rlim_max < 512)
            QSKIP("the hard limit leaves no room to test");

        rlimit lowered = original;
        lowered.rlim_cur = 256;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

        const long long raised = app::raiseOpenFileLimit();
        rlimit now{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &now), 0);
        QCOMPARE(raised, static_cast<long long>(now.rlim_cur));
        QVERIFY(now.rlim_cur > 256);
        QCOMPARE(now.rlim_max, original.rlim_max);
        if (original.rlim_max <= (rlim_t(1) << 20))
            QCOMPARE(now.rlim_cur, original.rlim_max);

        // A second call changes nothing.
        QCOMPARE(app::raiseOpenFileLimit(), raised);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &original) == 0);
    }

    void neverLowersTheLimit()
    {
        rlimit original{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &original), 0);
        const long long result = app::raiseOpenFileLimit();
        QVERIFY(result >= static_cast<long long>(original.rlim_cur));
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &original) == 0);
    }
};

QTEST_APPLESS_MAIN(TestOpenFileLimit)
#include "tst_openfilelimit.moc"
