/*
 * Feeds FreedMemory one client count per tick and checks on which ticks releaseDue() answers true.
 * Together the rows fix the rule: a fall of at least kClientDrop below the highest count makes a
 * release due on the next tick, and the count after the fall becomes the mark to measure from.
 */
#include "app/freedmemory.h"

#include <QtTest>

using app::FreedMemory;

Q_DECLARE_METATYPE(QList<int>)
Q_DECLARE_METATYPE(QList<bool>)

class TestFreedMemory : public QObject
{
    Q_OBJECT

private slots:
    // Client counts seen on consecutive ticks, and on which ticks a release is due.
    void releaseFollowsALargeDrop_data()
    {
        QTest::addColumn<QList<int>>("clients");
        QTest::addColumn<QList<bool>>("due");
        const int drop = FreedMemory::kClientDrop;
        QTest::newRow("no clients ever") << QList<int>{0, 0, 0} << QList<bool>{false, false, false};
        QTest::newRow("steady") << QList<int>{500, 500, 500} << QList<bool>{false, false, false};
        QTest::newRow("burst gone, released one tick later")
            << QList<int>{1, 2001, 1, 1, 1} << QList<bool>{false, false, false, true, false};
        QTest::newRow("one short of the drop")
            << QList<int>{drop, 1, 1} << QList<bool>{false, false, false};
        QTest::newRow("exactly the drop")
            << QList<int>{drop, 0, 0} << QList<bool>{false, false, true};
        // Two falls in a row: 2000 to 1000 makes tick 2 due, and 1000 to 10 on that same tick
        // makes tick 3 due.
        QTest::newRow("leaving over several ticks")
            << QList<int>{2000, 1000, 10, 10} << QList<bool>{false, false, true, true};
        // From 200 to 140 is 60 and not enough, to 130 is 70 and enough, so this row holds only
        // while kClientDrop is between 61 and 70.
        QTest::newRow("small departures add up from the mark")
            << QList<int>{200, 170, 140, 130, 130} << QList<bool>{false, false, false, false, true};
        QTest::newRow("a new high mark after a release")
            << QList<int>{100, 0, 0, 50, 0, 0}
            << QList<bool>{false, false, true, false, false, false};
        QTest::newRow("coming back before the release still releases")
            << QList<int>{100, 0, 100} << QList<bool>{false, false, true};
    }

    void releaseFollowsALargeDrop()
    {
        QFETCH(QList<int>, clients);
        QFETCH(QList<bool>, due);
        // One object for the whole row, since the mark and the pending release carry over from
        // tick to tick.
        FreedMemory freed;
        for (qsizetype tick = 0; tick < clients.size(); ++tick)
            QVERIFY2(freed.releaseDue(clients.at(tick)) == due.at(tick),
                     qPrintable(QStringLiteral("tick %1").arg(tick)));
    }
};

QTEST_GUILESS_MAIN(TestFreedMemory)
#include "tst_freedmemory.moc"
