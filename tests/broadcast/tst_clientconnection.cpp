#include "broadcast/clientconnection.h"
#include "clientframes.h"

#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using broadcast::ClientConnection;

namespace {

// A connection over a local socket pair: the test plays the client on the
// other end, writing and reading only when it chooses to.
class Pair
{
public:
    Pair(int timeoutMs = 5000)
    {
        int fds[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            return;
        peer = fds[1];
        ::fcntl(peer, F_SETFL, ::fcntl(peer, F_GETFL) | O_NONBLOCK);
        broadcast::ClientSettings settings;
        settings.serverName = "Test";
        settings.greeting = "GREETING";
        settings.timeoutMs = timeoutMs;
        connection = std::make_unique<ClientConnection>(fds[0], settings, loop);
    }
    ~Pair()
    {
        connection.reset();
        if (peer >= 0)
            ::close(peer);
    }

    bool ok() const { return peer >= 0 && connection; }

    // Writes all of it, letting the connection read meanwhile.
    bool write(const QByteArray& bytes)
    {
        qsizetype at = 0;
        return QTest::qWaitFor(
            [&] {
                const ssize_t n =
                    ::send(peer, bytes.constData() + at, size_t(bytes.size() - at), 0);
                if (n > 0)
                    at += n;
                QCoreApplication::processEvents();
                return at == bytes.size();
            },
            10000);
    }

    // What has arrived so far; sets `ended` at the end of the stream.
    QByteArray read()
    {
        QByteArray all;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
            if (n == 0)
                ended = true;
            if (n <= 0)
                return all;
            all.append(buffer, n);
        }
    }

    // Reads until what has arrived ends with the text.
    bool waitFor(const QByteArray& end)
    {
        QByteArray all;
        return QTest::qWaitFor(
            [&] {
                all += read();
                return all.endsWith(end);
            },
            5000);
    }

    int peer = -1;
    bool ended = false;
    broadcast::ConnectionLoop loop;
    std::unique_ptr<ClientConnection> connection;
};

} // namespace

class TestClientConnection : public QObject
{
    Q_OBJECT

private slots:
    void pingsOfAClientThatDoesNotReadAreNotHoarded()
    {
        Pair pair;
        QVERIFY(pair.ok());
        QSignalSpy opened(pair.connection.get(), &ClientConnection::opened);
        QVERIFY(pair.write(kUpgradeRequest));
        QTRY_COMPARE(opened.count(), 1);
        QVERIFY(pair.read().endsWith("\r\n\r\nGREETING"));

        // Three megabytes of pings, and never a byte read back.
        const QByteArray ping = clientFrame(0x89, QByteArray(125, 'p'));
        QByteArray pings;
        for (int i = 0; i < 3 * 1024 * 1024 / ping.size(); ++i)
            pings.append(ping);
        QVERIFY(pair.write(pings));
        QTest::qWait(50);
        QVERIFY2(pair.connection->pendingBytes() <= 64 * 1024 + 127,
                 qPrintable(QString::number(pair.connection->pendingBytes())));

        // It is still a client: once it has read the answers that were kept,
        // its pings are answered again.
        QVERIFY(QTest::qWaitFor(
            [&] {
                pair.read();
                return pair.connection->pendingBytes() == 0;
            },
            10000));
        QVERIFY(pair.write(clientFrame(0x89, "last")));
        QVERIFY(pair.waitFor("\x8a\x04last"));
        QVERIFY(!pair.ended);
    }

    void aCloseGoesOutAfterWhatIsStillUnsent()
    {
        Pair pair;
        QVERIFY(pair.ok());
        QSignalSpy closed(pair.connection.get(), &ClientConnection::closed);
        QVERIFY(pair.write(kUpgradeRequest));
        QVERIFY(pair.waitFor("GREETING"));

        // More than the socket takes, so that some of it waits.
        QByteArray big(70000, 'x');
        QByteArray frame = QByteArray::fromHex("817f0000000000011170") + big;
        for (int i = 0; i < 20; ++i)
            pair.connection->send(frame);
        QVERIFY(pair.connection->pendingBytes() > 0);

        QVERIFY(pair.write(clientFrame(0x88, QByteArray::fromHex("03e8"))));
        QCoreApplication::processEvents();
        pair.connection->send("not after a close");
        QByteArray received;
        QVERIFY(QTest::qWaitFor(
            [&] {
                received += pair.read();
                return pair.ended;
            },
            10000));
        QCOMPARE(received.size(), 20 * frame.size() + 4);
        QVERIFY(received.endsWith(QByteArray::fromHex("880203e8")));
        QTRY_COMPARE(closed.count(), 1);
        QCOMPARE(pair.connection->pendingBytes(), 0);
    }

    // A ping, then a close, from a peer already gone: the answer to the
    // ping fails and ends the connection, and the close after it must not
    // start it ending again (a second closed(), a write to a descriptor
    // that may be another's by then).
    void aConnectionEndedByAFailedAnswerEndsOnce()
    {
        Pair pair;
        QVERIFY(pair.ok());
        QSignalSpy closed(pair.connection.get(), &ClientConnection::closed);
        QVERIFY(pair.write(kUpgradeRequest));
        QVERIFY(pair.waitFor("GREETING"));
        const QByteArray last =
            clientFrame(0x89, "ping") + clientFrame(0x88, QByteArray::fromHex("03e8"));
        QCOMPARE(::send(pair.peer, last.constData(), size_t(last.size()), 0), ssize_t(last.size()));
        ::close(pair.peer);
        pair.peer = -1;
        QTRY_COMPARE(closed.count(), 1);
        QTest::qWait(50);
        QCOMPARE(closed.count(), 1);
        QCOMPARE(pair.connection->pendingBytes(), 0);
    }

    void aPeerThatTakesNothingIsDroppedWhenTimeIsUp()
    {
        Pair pair(300);
        QVERIFY(pair.ok());
        QSignalSpy closed(pair.connection.get(), &ClientConnection::closed);
        QVERIFY(pair.write(kUpgradeRequest));
        QVERIFY(pair.waitFor("GREETING"));
        QByteArray frame = QByteArray::fromHex("817f0000000000011170") + QByteArray(70000, 'y');
        for (int i = 0; i < 20; ++i)
            pair.connection->send(frame);
        QVERIFY(pair.write(clientFrame(0x88, {})));
        // Never read: the close cannot go out, and the connection ends anyway.
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 5000);
        QTest::qWait(50);
        QCOMPARE(closed.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestClientConnection)
#include "tst_clientconnection.moc"
