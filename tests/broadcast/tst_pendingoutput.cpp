#include "broadcast/outputbudget.h"
#include "broadcast/pendingoutput.h"

#include <QtTest>

using broadcast::OutputBudget;
using broadcast::PendingOutput;

namespace {

// Takes everything from the front, `step` bytes at a time, as a system that
// takes little per call would.
QByteArray drain(PendingOutput& pending, qint64 step)
{
    QByteArray out;
    while (!pending.isEmpty()) {
        // The front piece may be shorter than the step, and reading past it would leave its
        // buffer.
        const qint64 n = qMin<qint64>(step, pending.frontSize());
        out.append(pending.front(), n);
        // Consuming comes after the copy, since it moves the front on and may release those bytes.
        pending.consume(n);
    }
    return out;
}

} // namespace

class TestPendingOutput : public QObject
{
    Q_OBJECT

private slots:
    void keepsTheBytesInOrder_data()
    {
        QTest::addColumn<qint64>("step");
        QTest::newRow("one byte at a time") << qint64(1);
        QTest::newRow("three at a time") << qint64(3);
        QTest::newRow("all at once") << qint64(1 << 20);
    }

    void keepsTheBytesInOrder()
    {
        QFETCH(qint64, step);
        OutputBudget budget(1000);
        PendingOutput pending(&budget);
        // The second argument skips bytes already sent: 10 - 4 leaves 6 here, "abc" adds 3, and
        // "XYZ" from 1 adds 2, making 11.
        pending.append("0123456789", 4);
        pending.append("abc");
        pending.append("");
        pending.append("XYZ", 1);
        QCOMPARE(pending.size(), qint64(6 + 3 + 2));
        QCOMPARE(budget.used(), qint64(11));
        QCOMPARE(budget.room(), qint64(989));
        QCOMPARE(drain(pending, step), QByteArray("456789abcYZ"));
        QVERIFY(pending.isEmpty());
        QCOMPARE(budget.used(), qint64(0));
    }

    void sharesFramesInsteadOfCopying()
    {
        const QByteArray frame(100000, 'f');
        PendingOutput first, second;
        first.append(frame, 10);
        second.append(frame);
        // The same bytes, not a copy of them, even for a partly sent frame.
        QCOMPARE(first.front(), frame.constData() + 10);
        QCOMPARE(second.front(), frame.constData());
        QCOMPARE(first.frontSize(), qsizetype(99990));
    }

    void consumingTooMuchStopsAtTheEnd()
    {
        OutputBudget budget;
        PendingOutput pending(&budget);
        pending.append("abc");
        pending.consume(10);
        QVERIFY(pending.isEmpty());
        QCOMPARE(budget.used(), qint64(0));
        // Consuming from an empty queue must not credit the budget again, or used() would drop
        // below zero.
        pending.consume(5);
        QCOMPARE(budget.used(), qint64(0));
    }

    // Only whole frames that may go do go, newest first: never the one the
    // system has begun, nor any before a frame that must be sent.
    void dropsOnlyDroppableFramesBehindTheFirst()
    {
        constexpr auto kDroppable = PendingOutput::Kind::Droppable;
        OutputBudget budget;
        PendingOutput pending(&budget);
        pending.append("0123456789", 6, kDroppable); // begun: stays
        pending.append("HANDSHAKE");                 // must be sent: it and all before stay
        pending.append("a1", 0, kDroppable);
        pending.append("b22", 0, kDroppable);
        pending.append("c333", 0, kDroppable);
        QCOMPARE(pending.dropNewest(1), 1);
        QCOMPARE(pending.size(), qint64(4 + 9 + 2 + 3));
        QCOMPARE(budget.used(), pending.size());
        QCOMPARE(pending.dropNewest(1000), 2);
        QCOMPARE(pending.dropNewest(1000), 0);
        QCOMPARE(budget.used(), qint64(13));
        QCOMPARE(drain(pending, 5), QByteArray("6789HANDSHAKE"));

        // Once what had to be sent is out, what came after may go again,
        // but not the frame now in front.
        pending.append("x", 0, kDroppable);
        pending.append("yy", 0, kDroppable);
        QCOMPARE(pending.dropNewest(10), 1);
        QCOMPARE(drain(pending, 1), QByteArray("x"));
        QCOMPARE(budget.used(), qint64(0));
    }

    void clearingAndEndingGiveTheBudgetBack()
    {
        OutputBudget budget;
        {
            // Only a is cleared; the 3 bytes of b are still queued when the scope ends, so its
            // destructor has to return them.
            PendingOutput a(&budget), b(&budget);
            a.append("abcdef");
            b.append("ghi");
            QCOMPARE(budget.used(), qint64(9));
            a.clear();
            QCOMPARE(budget.used(), qint64(3));
            QVERIFY(a.isEmpty());
        }
        QCOMPARE(budget.used(), qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestPendingOutput)
#include "tst_pendingoutput.moc"
