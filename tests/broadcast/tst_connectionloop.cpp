#include "broadcast/connectionloop.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <vector>

using broadcast::Deadlines;
using broadcast::ReadinessSet;

namespace {

// Both ends of a local stream; closed with the pair.
struct SocketPair
{
    SocketPair()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            for (int fd : fds)
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    ~SocketPair()
    {
        for (int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    int fds[2] = {-1, -1};
};

// Counts what it is told, and does what the test asks on each report.
struct Watcher : broadcast::ReadyWatcher
{
    void ready(bool readable, bool writable) override
    {
        readable ? ++reads : 0;
        writable ? ++writes : 0;
        if (onReady)
            onReady();
    }
    int reads = 0;
    int writes = 0;
    std::function<void()> onReady;
};

struct Owner : broadcast::Expiring
{
    explicit Owner(std::vector<int>& order, int id) : order(order), id(id) {}
    void expired() override
    {
        order.push_back(id);
        if (onExpired)
            onExpired();
    }
    std::vector<int>& order;
    int id;
    Deadlines::Ticket ticket{this};
    std::function<void()> onExpired;
};

void turns(int count)
{
    for (int i = 0; i < count; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
}

} // namespace

class TestConnectionLoop : public QObject
{
    Q_OBJECT

private slots:
    void reportsOnlyWhatIsAsked()
    {
        ReadinessSet set;
        QVERIFY(set.isValid());
        SocketPair pair;
        Watcher watcher;
        ReadinessSet::Watch watch{pair.fds[0], &watcher};
        QVERIFY(set.update(watch, true, false));
        turns(3);
        QCOMPARE(watcher.reads, 0);

        QCOMPARE(::write(pair.fds[1], "x", 1), ssize_t(1));
        QTRY_VERIFY(watcher.reads > 0);
        QCOMPARE(watcher.writes, 0);

        // Asked for nothing, unread data and all, it is told nothing more.
        QVERIFY(set.update(watch, false, false));
        const int before = watcher.reads;
        turns(5);
        QCOMPARE(watcher.reads, before);

        QVERIFY(set.update(watch, false, true));
        QTRY_VERIFY(watcher.writes > 0);
        set.remove(watch);
    }

    void hangUpOfAnUnwatchedSideIsNotReportedOverAndOver()
    {
        // A peer gone while the connection reads nothing would otherwise
        // be reported on every turn, for as long as the connection lives.
        ReadinessSet set;
        SocketPair pair;
        Watcher watcher;
        ReadinessSet::Watch watch{pair.fds[0], &watcher};
        QVERIFY(set.update(watch, true, false));
        QVERIFY(set.update(watch, false, false));
        ::close(pair.fds[1]);
        pair.fds[1] = -1;
        turns(5);
        QCOMPARE(watcher.reads + watcher.writes, 0);
        // Reading again, it learns of the end at once.
        QVERIFY(set.update(watch, true, false));
        QTRY_VERIFY(watcher.reads > 0);
        set.remove(watch);
    }

    void aWatcherRemovedOnTheSameTurnIsNotTold()
    {
        ReadinessSet set;
        SocketPair first;
        SocketPair second;
        Watcher one;
        Watcher two;
        ReadinessSet::Watch watchOne{first.fds[0], &one};
        ReadinessSet::Watch watchTwo{second.fds[0], &two};
        QVERIFY(set.update(watchOne, true, false));
        QVERIFY(set.update(watchTwo, true, false));
        // Whichever is told first removes both, as a connection that fails
        // may take another with it; the other must hear nothing.
        const auto removeBoth = [&] {
            set.remove(watchOne);
            set.remove(watchTwo);
        };
        one.onReady = removeBoth;
        two.onReady = removeBoth;
        QCOMPARE(::write(first.fds[1], "x", 1), ssize_t(1));
        QCOMPARE(::write(second.fds[1], "x", 1), ssize_t(1));
        QTRY_VERIFY(one.reads + two.reads > 0);
        turns(5);
        QCOMPARE(one.reads + two.reads, 1);
        set.remove(watchOne);
        set.remove(watchTwo);
    }

    void deadlinesRunOutInTheirOrder()
    {
        Deadlines deadlines;
        std::vector<int> order;
        Owner a(order, 1);
        Owner b(order, 2);
        Owner c(order, 3);
        Owner d(order, 4);
        deadlines.set(a.ticket, 120);
        deadlines.set(b.ticket, 40);
        deadlines.set(c.ticket, 80);
        deadlines.set(d.ticket, 60);
        // Set again: the old time is gone. Cleared: never told.
        deadlines.set(a.ticket, 20);
        deadlines.clear(d.ticket);
        QVERIFY(a.ticket.isSet());
        QVERIFY(!d.ticket.isSet());
        QTRY_COMPARE(order.size(), size_t(3));
        turns(30);
        QCOMPARE(order, (std::vector<int>{1, 2, 3}));
        QVERIFY(!a.ticket.isSet() && !b.ticket.isSet() && !c.ticket.isSet());
    }

    void anOwnerToldMaySetAndClearOthers()
    {
        Deadlines deadlines;
        std::vector<int> order;
        Owner a(order, 1);
        Owner b(order, 2);
        Owner c(order, 3);
        // All due at once: the first told clears the second and sets itself
        // again; the third is still told.
        deadlines.set(a.ticket, 10);
        deadlines.set(b.ticket, 10);
        deadlines.set(c.ticket, 10);
        a.onExpired = [&] {
            deadlines.clear(b.ticket);
            if (order.size() == 1)
                deadlines.set(a.ticket, 30);
        };
        QTRY_COMPARE(order.size(), size_t(3));
        QCOMPARE(order, (std::vector<int>{1, 3, 1}));
    }

    void aLaterDeadlineDoesNotDelayAnEarlierOne()
    {
        Deadlines deadlines;
        std::vector<int> order;
        Owner late(order, 1);
        Owner early(order, 2);
        deadlines.set(late.ticket, 60000);
        deadlines.set(early.ticket, 20);
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), size_t(1), 5000);
        QCOMPARE(order.front(), 2);
        QVERIFY(late.ticket.isSet());
        deadlines.clear(late.ticket);
    }
};

QTEST_GUILESS_MAIN(TestConnectionLoop)
#include "tst_connectionloop.moc"
