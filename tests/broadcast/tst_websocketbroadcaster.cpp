#include "broadcast/clientconnection.h"
#include "broadcast/clientlistener.h"
#include "broadcast/logthrottle.h"
#include "broadcast/openfilelimit.h"
#include "broadcast/websocketbroadcaster.h"
#include "clientframes.h"
#include "logcapture.h"
#include "recordingclient.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

using broadcast::WebSocketBroadcaster;

namespace {

// A peer on a plain socket with a tiny receive buffer that sends its opening
// request (a complete handshake unless told otherwise) and then reads only
// when told to: a client that stalls, or one that speaks the protocol badly.
class StalledPeer
{
public:
    explicit StalledPeer(quint16 port, const QByteArray& request = kUpgradeRequest)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        // What the system does not take at once goes out as the peer drains.
        unsent = request;
        sent = request.isEmpty() || sendUnsent();
    }
    ~StalledPeer()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Goes away at once with a reset, as a client whose machine drops off
    // does; the other side learns of it only when it next sends.
    void reset()
    {
        const linger abrupt{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
        ::close(fd);
        fd = -1;
    }

    bool ok() const { return connected && sent; }

    bool send(const QByteArray& bytes)
    {
        return ::send(fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size();
    }

    // Adds bytes to send as the system takes them, while draining.
    void sendMore(const QByteArray& bytes) { unsent += bytes; }
    bool allSent() const { return unsent.isEmpty(); }

    // Sends what the system takes of what is left, then reads whatever has
    // arrived; true when anything was read.
    bool drain(QByteArray* into)
    {
        sendUnsent();
        char buffer[65536];
        bool any = false;
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0)
                ended = true;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                failure = errno;
            if (n <= 0)
                return any;
            into->append(buffer, n);
            any = true;
        }
    }

    // The end of the server's stream came in order, not as a reset.
    bool hasEnded() const { return ended; }
    // The errno of a failed send or receive (a reset), or 0.
    int error() const { return failure; }

    // Everything the server sends until it closes the connection, or
    // nothing when it has not closed it within the time.
    std::optional<QByteArray> readUntilClosed(int timeoutMs)
    {
        QByteArray all;
        if (!QTest::qWaitFor(
                [&] {
                    drain(&all);
                    return ended;
                },
                timeoutMs))
            return std::nullopt;
        return all;
    }

private:
    bool sendUnsent()
    {
        while (!unsent.isEmpty()) {
            const ssize_t n =
                ::send(fd, unsent.constData(), size_t(unsent.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return true;
                failure = errno;
                return false;
            }
            unsent.remove(0, n);
        }
        return true;
    }

    int fd = -1;
    bool connected = false;
    bool sent = false;
    bool ended = false;
    int failure = 0;
    QByteArray unsent;
};

// A client socket with a short timeout of its own, so that the listen queue
// can be filled without anyone waiting on it.
int startConnect(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The longest listen queue this system grants, or 0 when unknown.
int systemListenQueueLimit()
{
    QFile limit(QStringLiteral("/proc/sys/net/core/somaxconn"));
    if (limit.open(QIODevice::ReadOnly))
        return limit.readAll().trimmed().toInt();
#ifdef SOMAXCONN
    return SOMAXCONN;
#else
    return 0;
#endif
}

QByteArray bigMessage(int index, int padKiB = 256)
{
    QByteArray message = QByteArray("{\"seq\":") + QByteArray::number(index) + ",\"pad\":\"";
    message.append(QByteArray(padKiB * 1024, 'x'));
    message.append("\"}");
    return message;
}

// The text messages in a stream of unmasked server frames; a frame cut
// short, or of another kind, ends the list with an empty entry.
QStringList serverTextMessages(const QByteArray& stream)
{
    QStringList messages;
    qsizetype at = 0;
    while (at < stream.size()) {
        if (stream.size() - at < 2)
            return messages << QString();
        const quint8 first = quint8(stream.at(at));
        quint64 length = quint8(stream.at(at + 1)) & 0x7f;
        qsizetype header = 2;
        const int extra = length == 126 ? 2 : length == 127 ? 8 : 0;
        if (stream.size() - at < header + extra)
            return messages << QString();
        if (extra > 0) {
            length = 0;
            for (int i = 0; i < extra; ++i)
                length = (length << 8) | quint8(stream.at(at + 2 + i));
            header += extra;
        }
        if (first != 0x81 || quint64(stream.size() - at - header) < length)
            return messages << QString();
        messages << QString::fromUtf8(stream.mid(at + header, qsizetype(length)));
        at += header + qsizetype(length);
    }
    return messages;
}

} // namespace

class TestWebSocketBroadcaster : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Telmora Vistrel")); }

    void greetsWithHelloThenSendsEveryMessage()
    {
        LogCapture log;
        WebSocketBroadcaster broadcaster;
        QVERIFY(broadcaster.listen(QHostAddress::LocalHost, 0, R"({"type":"hello"})"));
        // Each arrival is told once the client is counted.
        QList<int> arrivals;
        connect(&broadcaster, &WebSocketBroadcaster::clientArrived,
                [&] { arrivals.append(broadcaster.clientCount()); });
        const quint16 port = broadcaster.serverPort();
        QVERIFY(port != 0);
        QCOMPARE(log.linesStartingWith(QStringLiteral("INFO: Broadcasting")),
                 QStringList{QStringLiteral("INFO: Broadcasting on ws://127.0.0.1:0")});

        RecordingClient first(port);
        QVERIFY(first.waitConnected());
        QTRY_COMPARE(broadcaster.clientCount(), 1);
        QTRY_COMPARE(first.messages.size(), 1);
        QCOMPARE(first.messages.at(0), QStringLiteral(R"({"type":"hello"})"));

        broadcaster.broadcast(R"({"seq":1,"name":"café"})");
        QTRY_COMPARE(first.messages.size(), 2);
        QCOMPARE(first.messages.at(1), QStringLiteral(R"({"seq":1,"name":"café"})"));

        RecordingClient second(port);
        QVERIFY(second.waitConnected());
        QTRY_COMPARE(broadcaster.clientCount(), 2);
        QTRY_COMPARE(second.messages.size(), 1);
        QCOMPARE(second.messages.at(0), QStringLiteral(R"({"type":"hello"})"));

        broadcaster.broadcast(R"({"seq":2})");
        QTRY_COMPARE(first.messages.size(), 3);
        QTRY_COMPARE(second.messages.size(), 2);
        QCOMPARE(second.messages.at(1), QStringLiteral(R"({"seq":2})"));

        const QStringList connects =
            log.linesStartingWith(QStringLiteral("INFO: Client connected:"));
        QCOMPARE(connects.size(), 2);
        const QString firstPeer = QStringLiteral("127.0.0.1:%1").arg(first.socket->localPort());
        QCOMPARE(connects.at(0),
                 QStringLiteral("INFO: Client connected: %1 ( 1 connected )").arg(firstPeer));
        QVERIFY(connects.at(1).endsWith(QStringLiteral(" ( 2 connected )")));
        QCOMPARE(arrivals, QList<int>({1, 2}));
    }

    void disconnectsAreCountedAfterRemoval()
    {
        LogCapture log;
        WebSocketBroadcaster broadcaster;
        QVERIFY(broadcaster.listen(QHostAddress::LocalHost, 0, "hi"));
        RecordingClient a(broadcaster.serverPort());
        RecordingClient b(broadcaster.serverPort());
        QTRY_COMPARE(broadcaster.clientCount(), 2);
        const QString peerA = QStringLiteral("127.0.0.1:%1").arg(a.socket->localPort());

        a.socket->close();
        QTRY_COMPARE(broadcaster.clientCount(), 1);
        b.socket->abort();
        QTRY_COMPARE(broadcaster.clientCount(), 0);
        const QStringList leaves =
            log.linesStartingWith(QStringLiteral("INFO: Client disconnected:"));
        QCOMPARE(leaves.size(), 2);
        QCOMPARE(leaves.at(0),
                 QStringLiteral("INFO: Client disconnected: %1 ( 1 connected )").arg(peerA));
        QVERIFY(leaves.at(1).endsWith(QStringLiteral(" ( 0 connected )")));

        // Nobody left: broadcasting sends and logs nothing.
        log.clear();
        broadcaster.broadcast("nobody");
        QCOMPARE(log.lines(), QStringList());
    }

    // With room for one connection, each newcomer beside the client that
    // holds it pauses the accepts, and the client's going resumes them:
    // past a period's quota those lines are counted, then summed up.
    void pausesInAcceptingAreSummedUp()
    {
        LogCapture log;
        auto broadcaster = std::make_unique<WebSocketBroadcaster>();
        // Every descriptor but a few kept back: one connection at a time.
        broadcaster->keepBackDescriptors(broadcast::openFileLimit());
        QVERIFY(broadcaster->listen(QHostAddress::LocalHost, 0, "hi"));
        const quint16 port = broadcaster->serverPort();
        constexpr int kCycles = 3 * broadcast::LogThrottle::kLinesPerPeriod;
        for (int i = 0; i < kCycles; ++i) {
            RecordingClient holder(port);
            QVERIFY(QTest::qWaitFor([&] { return broadcaster->clientCount() == 1; }, 5000));
            // Taken and closed at once: no room.
            QTcpSocket newcomer;
            newcomer.connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(QTest::qWaitFor(
                [&] { return newcomer.state() == QAbstractSocket::UnconnectedState; }, 5000));
            holder.socket->abort();
            QVERIFY(QTest::qWaitFor([&] { return broadcaster->clientCount() == 0; }, 5000));
        }
        const QString paused = QStringLiteral("WARNING: Not accepting more WebSocket clients:");
        const QString resumed = QStringLiteral("INFO: Accepting WebSocket clients again");
        const qsizetype pausedLines = log.linesStartingWith(paused).size();
        const qsizetype resumedLines = log.linesStartingWith(resumed).size();
        QVERIFY2(pausedLines > 0 && pausedLines <= broadcast::LogThrottle::kLinesPerPeriod,
                 qPrintable(QString::number(pausedLines)));
        QVERIFY2(resumedLines > 0 && resumedLines <= broadcast::LogThrottle::kLinesPerPeriod,
                 qPrintable(QString::number(resumedLines)));
        // What was only counted is summed up when the server goes.
        broadcaster.reset();
        const auto summed = [&](const QString& what) {
            qsizetype sum = 0;
            const QRegularExpression line(
                QStringLiteral(R"(^INFO: (\d+) more %1 in the last 10 s$)").arg(what));
            for (const QString& text : log.lines()) {
                const QRegularExpressionMatch match = line.match(text);
                if (match.hasMatch())
                    sum += match.captured(1).toLongLong();
            }
            return sum;
        };
        QCOMPARE(pausedLines + summed(QStringLiteral("pauses in accepting connections")),
                 qsizetype(kCycles));
        QCOMPARE(resumedLines + summed(QStringLiteral("resumptions of accepting connections")),
                 qsizetype(kCycles));
    }

    void destroyingDropsClientsSilently()
    {
        LogCapture log;
        auto broadcaster = std::make_unique<WebSocketBroadcaster>();
        QVERIFY(broadcaster->listen(QHostAddress::LocalHost, 0, "hi"));
        const quint16 port = broadcaster->serverPort();
        RecordingClient a(port);
        QTRY_COMPARE(broadcaster->clientCount(), 1);
        QTRY_COMPARE(a.messages.size(), 1);
        QSignalSpy gone(a.socket.get(), &QWebSocket::disconnected);

        // The last message before the end (a counted run's last sample) still arrives.
        broadcaster->broadcast("last");
        broadcaster.reset();
        QTRY_COMPARE(gone.count(), 1);
        QCOMPARE(a.messages, QStringList({"hi", "last"}));
        QCOMPARE(log.linesStartingWith(QStringLiteral("INFO: Client disconnected:")),
                 QStringList());

        // The port is closed with it.
        QTcpServer again;
        QVERIFY(again.listen(QHostAddress::LocalHost, port));
    }

    void listenOnATakenPortFails()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        LogCapture log;
        WebSocketBroadcaster broadcaster;
        QVERIFY(!broadcaster.listen(QHostAddress::LocalHost, holder.serverPort(), "hi"));
        const QStringList critical = log.linesStartingWith(QStringLiteral("CRITICAL: "));
        QCOMPARE(critical.size(), 1);
        const QString expectedStart =
            QStringLiteral(
                "CRITICAL: Could not listen for WebSocket clients on 127.0.0.1 port %1 : ")
                .arg(holder.serverPort());
        QVERIFY2(critical.at(0).startsWith(expectedStart), qPrintable(critical.at(0)));
        QVERIFY(critical.at(0).size() > expectedStart.size()); // the server's own reason
        QCOMPARE(log.linesStartingWith(QStringLiteral("INFO: Broadcasting")), QStringList());
        QCOMPARE(broadcaster.clientCount(), 0);
    }

    void aStalledClientMissesMessagesWhileOthersGetAll()
    {
        LogCapture log;
        WebSocketBroadcaster broadcaster;
        QVERIFY(broadcaster.listen(QHostAddress::LocalHost, 0, "hello"));
        const quint16 port = broadcaster.serverPort();

        RecordingClient reader(port);
        QVERIFY(reader.waitConnected());
        QTRY_COMPARE(broadcaster.clientCount(), 1);
        StalledPeer stalled(port);
        QVERIFY(stalled.ok());
        QTRY_COMPARE(broadcaster.clientCount(), 2);

        // Keep sending until the stalled client has more than a mebibyte waiting.
        const QString dropLine = QStringLiteral("DEBUG: Client 127.0.0.1:");
        int sent = 0;
        // Each message once the reader has the last: on busy cores the reader,
        // served by this same event loop, must never be the one behind.
        while (log.linesStartingWith(dropLine).isEmpty() && sent < 400) {
            broadcaster.broadcast(bigMessage(++sent));
            QTRY_COMPARE_WITH_TIMEOUT(reader.messages.size(), sent + 1, 20000);
        }
        QVERIFY2(!log.linesStartingWith(dropLine).isEmpty(),
                 "the stalled client was never skipped");
        for (int i = 0; i < 3; ++i) {
            broadcaster.broadcast(bigMessage(++sent));
            QTRY_COMPARE_WITH_TIMEOUT(reader.messages.size(), sent + 1, 20000);
        }
        const QStringList drops = log.linesStartingWith(dropLine);
        QVERIFY(drops.size() >= 4);
        QVERIFY(drops.first().endsWith(QStringLiteral(" is falling behind, dropping a sample")));

        // The reader got the hello and every message, in order; nobody was disconnected.
        QTRY_COMPARE_WITH_TIMEOUT(reader.messages.size(), sent + 1, 20000);
        for (int i = 1; i <= sent; ++i)
            QVERIFY(reader.messages.at(i).startsWith(QStringLiteral("{\"seq\":%1,").arg(i)));
        QCOMPARE(broadcaster.clientCount(), 2);

        // Once it reads again, it catches up and gets new messages.
        QByteArray received;
        const QByteArray marker = "catch-up-marker";
        const bool caughtUp = QTest::qWaitFor(
            [&] {
                stalled.drain(&received);
                if (received.contains(marker))
                    return true;
                broadcaster.broadcast(marker);
                return false;
            },
            20000);
        QVERIFY2(caughtUp, "the stalled client never caught up");
        QCOMPARE(broadcaster.clientCount(), 2);
    }

    // Stalled clients that could hold a mebibyte each hold no more than the
    // budget together; a reader that keeps up misses nothing, nobody is
    // disconnected, and the stalled clients still get whole frames.
    void stalledClientsTogetherStayWithinTheBudget()
    {
        LogCapture log;
        WebSocketBroadcaster broadcaster;
        constexpr qint64 kBudget = 2 * 1024 * 1024;
        constexpr int kStalled = 8;
        broadcaster.setOutputBudget(kBudget);
        QVERIFY(broadcaster.listen(QHostAddress::LocalHost, 0, "hello"));
        const quint16 port = broadcaster.serverPort();

        RecordingClient reader(port);
        QVERIFY(reader.waitConnected());
        QTRY_COMPARE(broadcaster.clientCount(), 1);
        std::vector<std::unique_ptr<StalledPeer>> stalled;
        for (int i = 0; i < kStalled; ++i) {
            stalled.push_back(std::make_unique<StalledPeer>(port));
            QVERIFY(stalled.back()->ok());
        }
        QTRY_COMPARE(broadcaster.clientCount(), kStalled + 1);

        qint64 most = 0;
        int sent = 0;
        for (; sent < 48; ++sent) {
            broadcaster.broadcast(bigMessage(sent + 1));
            most = qMax(most, broadcaster.unsentBytes());
            QVERIFY2(broadcaster.unsentBytes() <= kBudget,
                     qPrintable(QStringLiteral("%1 bytes unsent").arg(broadcaster.unsentBytes())));
            QTRY_COMPARE_WITH_TIMEOUT(reader.messages.size(), sent + 2, 10000);
        }
        // The budget, not each client's own limit, was what held them back.
        QVERIFY2(most > kBudget / 2, qPrintable(QString::number(most)));
        QCOMPARE(log.linesStartingWith(QStringLiteral("WARNING: Unsent data of all clients "
                                                      "reached its budget of 2 MiB"))
                     .size(),
                 1);
        for (int i = 1; i <= sent; ++i)
            QVERIFY(reader.messages.at(i).startsWith(QStringLiteral("{\"seq\":%1,").arg(i)));
        QCOMPARE(broadcaster.clientCount(), kStalled + 1);

        // Each stalled client, reading again, gets the hello, then whole
        // messages in order with gaps, then what is sent after.
        const QByteArray marker = "catch-up-marker";
        std::vector<QByteArray> received(stalled.size());
        bool markerSent = false;
        const bool caughtUp = QTest::qWaitFor(
            [&] {
                bool all = true;
                for (size_t i = 0; i < stalled.size(); ++i) {
                    stalled[i]->drain(&received[i]);
                    all = all && received[i].endsWith(marker);
                }
                if (!markerSent && broadcaster.unsentBytes() == 0) {
                    broadcaster.broadcast(marker);
                    markerSent = true;
                }
                return all;
            },
            20000);
        QVERIFY2(caughtUp, "a stalled client never caught up");
        for (const QByteArray& stream : received) {
            const qsizetype body = stream.indexOf("\r\n\r\n") + 4;
            QVERIFY(body >= 4);
            const QStringList messages = serverTextMessages(stream.mid(body));
            QVERIFY(messages.size() >= 2);
            QCOMPARE(messages.first(), QStringLiteral("hello"));
            int last = 0;
            for (const QString& message : messages.mid(1, messages.size() - 1)) {
                if (message == QLatin1String(marker))
                    continue;
                const int seq = message.mid(7, message.indexOf(',') - 7).toInt();
                QVERIFY2(seq > last, qPrintable(QStringLiteral("%1 after %2").arg(seq).arg(last)));
                last = seq;
            }
        }
        QTRY_COMPARE(broadcaster.unsentBytes(), qint64(0));
        QCOMPARE(broadcaster.clientCount(), kStalled + 1);
    }

    void aClientThatVanishesMidBroadcastLeavesTheOthersServed()
    {
        LogCapture log;
        WebSocketBroadcaster broadcaster;
        QVERIFY(broadcaster.listen(QHostAddress::LocalHost, 0, "hello"));
        const quint16 port = broadcaster.serverPort();

        // The vanishing client comes first, so that sending to it fails
        // while the readers after it are still to be served.
        StalledPeer vanishing(port);
        QVERIFY(vanishing.ok());
        QTRY_COMPARE(broadcaster.clientCount(), 1);
        RecordingClient first(port);
        RecordingClient second(port);
        QVERIFY(first.waitConnected());
        QVERIFY(second.waitConnected());
        QTRY_COMPARE(broadcaster.clientCount(), 3);

        // No event loop between the reset and the sends: the broadcaster
        // finds out while it is sending.
        vanishing.reset();
        for (int i = 1; i <= 5; ++i)
            broadcaster.broadcast(QByteArray::number(i));

        QTRY_COMPARE(broadcaster.clientCount(), 2);
        QTRY_COMPARE(first.messages.size(), 6);
        QTRY_COMPARE(second.messages.size(), 6);
        QTest::qWait(50);
        for (const RecordingClient* reader : {&first, &second}) {
            QCOMPARE(reader->messages.size(), 6);
            for (int i = 1; i <= 5; ++i)
                QCOMPARE(reader->messages.at(i), QString::number(i));
        }
        const QStringList gone =
            log.linesStartingWith(QStringLiteral("INFO: Client disconnected:"));
        QCOMPARE(gone.size(), 1);
        QVERIFY2(gone.first().startsWith(QStringLiteral("INFO: Client disconnected: 127.0.0.1:")) &&
                     gone.first().endsWith(QStringLiteral(" ( 2 connected )")),
                 qPrintable(gone.first()));
    }

    void hostileClientsDoNotHurtOthers()
    {
        LogCapture log;
        WebSocketBroadcaster broadcaster;
        QVERIFY(broadcaster.listen(QHostAddress::LocalHost, 0, "hello"));
        const quint16 port = broadcaster.serverPort();
        RecordingClient good(port);
        RecordingClient chatty(port);
        QVERIFY(good.waitConnected());
        QVERIFY(chatty.waitConnected());
        QTRY_COMPARE(broadcaster.clientCount(), 2);

        // Text, binary and pings are ignored; an oversized message ends only its sender.
        chatty.socket->sendTextMessage(QStringLiteral("hello server"));
        chatty.socket->sendBinaryMessage(QByteArray(1000, '\0'));
        chatty.socket->ping("are you there");
        QSignalSpy pong(chatty.socket.get(), &QWebSocket::pong);
        QVERIFY(pong.wait(5000));
        chatty.socket->sendBinaryMessage(QByteArray(1024 * 1024, 'z'));
        QTRY_COMPARE_WITH_TIMEOUT(broadcaster.clientCount(), 1, 10000);
        QTRY_COMPARE(chatty.socket->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(chatty.socket->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);

        // A raw peer that stops in the middle of a frame and goes away.
        {
            StalledPeer halfFrame(port);
            QVERIFY(halfFrame.ok());
            QTRY_COMPARE(broadcaster.clientCount(), 2);
            // A masked text frame announcing 300 bytes, cut off after its first few.
            QVERIFY(halfFrame.send(QByteArray::fromHex("81fe012c0a0b0c0d") + "abc"));
            broadcaster.broadcast("during");
            QTRY_COMPARE(good.messages.size(), 2);
        }
        QTRY_COMPARE(broadcaster.clientCount(), 1);

        broadcaster.broadcast("after");
        QTRY_COMPARE(good.messages.size(), 3);
        QCOMPARE(good.messages.last(), QStringLiteral("after"));
    }

    // Enough clients that the frames go out from several threads at once:
    // each client still gets every byte, in order.
    void manyClientsGetEveryMessageInOrder()
    {
        WebSocketBroadcaster broadcaster;
        QVERIFY(broadcaster.listen(QHostAddress::LocalHost, 0, "hello"));
        constexpr int kClients = 300;
        std::vector<std::unique_ptr<StalledPeer>> peers;
        for (int i = 0; i < kClients; ++i) {
            peers.push_back(std::make_unique<StalledPeer>(broadcaster.serverPort()));
            QVERIFY(peers.back()->ok());
            // Let the server take them as they come: its backlog is short.
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE_WITH_TIMEOUT(broadcaster.clientCount(), kClients, 20000);

        QByteArray expected = QByteArray::fromHex("8105") + "hello";
        for (int i = 1; i <= 50; ++i) {
            const QByteArray message = "message " + QByteArray::number(i);
            broadcaster.broadcast(message);
            expected += char(0x81) + QByteArray(1, char(message.size())) + message;
        }
        std::vector<QByteArray> received(kClients);
        const bool allArrived = QTest::qWaitFor(
            [&] {
                bool all = true;
                for (int i = 0; i < kClients; ++i) {
                    peers[size_t(i)]->drain(&received[size_t(i)]);
                    // Past the handshake's answer, which is not part of `expected`.
                    const QByteArray& bytes = received[size_t(i)];
                    const qsizetype body = bytes.indexOf("\r\n\r\n");
                    all = all && body >= 0 && bytes.size() - body - 4 >= expected.size();
                }
                return all;
            },
            20000);
        QVERIFY(allArrived);
        for (const QByteArray& bytes : received)
            QVERIFY2(bytes.endsWith("\r\n\r\n" + expected), bytes.right(80).toHex().constData());
    }

    void answersPingsAndClosesInKind()
    {
        LogCapture log;
        WebSocketBroadcaster broadcaster;
        QVERIFY(broadcaster.listen(QHostAddress::LocalHost, 0, "hi"));
        const quint16 port = broadcaster.serverPort();

        // A ping right behind the request, in the same packet, is answered
        // after the hello.
        StalledPeer eager(port, kUpgradeRequest + clientFrame(0x89, "are you there"));
        QVERIFY(eager.ok());
        QByteArray received;
        const QByteArray hello = QByteArray::fromHex("8102") + "hi";
        const QByteArray pong = QByteArray::fromHex("8a0d") + "are you there";
        QVERIFY(QTest::qWaitFor(
            [&] {
                eager.drain(&received);
                return received.endsWith(pong);
            },
            5000));
        QVERIFY(received.startsWith("HTTP/1.1 101 Switching Protocols\r\n"));
        QVERIFY(received.contains("\r\nServer: Telmora Vistrel\r\n"));
        QVERIFY(received.contains("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"));
        QVERIFY(received.endsWith("\r\n\r\n" + hello + pong));
        QTRY_COMPARE(broadcaster.clientCount(), 1);

        // Its close is answered with the same code, and the server ends the connection.
        QVERIFY(eager.send(clientFrame(0x88, QByteArray::fromHex("0fa0") + "done")));
        QCOMPARE(eager.readUntilClosed(5000), std::optional(QByteArray::fromHex("88020fa0")));
        QTRY_COMPARE(broadcaster.clientCount(), 0);

        // A client's frame must be masked; one that is not ends it with a protocol error.
        StalledPeer plain(port);
        QVERIFY(plain.ok());
        QTRY_COMPARE(broadcaster.clientCount(), 1);
        QVERIFY(plain.send(QByteArray::fromHex("8105") + "plain"));
        const std::optional<QByteArray> rest = plain.readUntilClosed(5000);
        QVERIFY(rest);
        QVERIFY2(rest->endsWith(QByteArray::fromHex("880203ea")), rest->toHex().constData());
        QTRY_COMPARE(broadcaster.clientCount(), 0);

        // A real client that closes with a code of its own hears it back.
        RecordingClient client(port);
        QVERIFY(client.waitConnected());
        QTRY_COMPARE(broadcaster.clientCount(), 1);
        client.socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("bye"));
        QTRY_COMPARE(client.socket->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(client.socket->closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
        QTRY_COMPARE(broadcaster.clientCount(), 0);
        QCOMPARE(log.linesStartingWith(QStringLiteral("INFO: Client disconnected:")).size(), 3);
    }

    void rejectsBadHandshakesAndDropsSilentPeers_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");

        QTest::newRow("plain HTTP") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                                    << QByteArray("HTTP/1.1 400 Bad Request\r\n");
        QByteArray oldVersion = kUpgradeRequest;
        oldVersion.replace("Version: 13", "Version: 8");
        QTest::newRow("old version")
            << oldVersion << QByteArray("HTTP/1.1 426 Upgrade Required\r\n");
        QTest::newRow("endless header")
            << QByteArray("GET / HTTP/1.1\r\nX: " + QByteArray(70000, 'x'))
            << QByteArray("HTTP/1.1 431 Request Header Fields Too Large\r\n");
        QTest::newRow("Chromium, cookies past 64 KiB")
            << chromiumRequest(64 * 1024)
            << QByteArray("HTTP/1.1 431 Request Header Fields Too Large\r\n");
        QTest::newRow("silent") << QByteArray() << QByteArray();
        QTest::newRow("half a request")
            << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << QByteArray();
    }

    void rejectsBadHandshakesAndDropsSilentPeers()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        LogCapture log;
        WebSocketBroadcaster broadcaster;
        broadcaster.setHandshakeTimeout(300);
        QVERIFY(broadcaster.listen(QHostAddress::LocalHost, 0, "hi"));
        RecordingClient reader(broadcaster.serverPort());
        QVERIFY(reader.waitConnected());
        QTRY_COMPARE(broadcaster.clientCount(), 1);
        QSignalSpy arrivals(&broadcaster, &WebSocketBroadcaster::clientArrived);

        StalledPeer peer(broadcaster.serverPort(), request);
        QVERIFY(peer.ok());
        // Answered, or given up on once the handshake time is over; never a client.
        const std::optional<QByteArray> answer = peer.readUntilClosed(5000);
        QVERIFY2(answer, "the connection was left open");
        if (statusLine.isEmpty()) {
            QCOMPARE(*answer, QByteArray());
        } else {
            QVERIFY2(answer->startsWith(statusLine), answer->left(100).constData());
            QVERIFY(answer->endsWith("\r\n\r\n"));
        }
        QCOMPARE(broadcaster.clientCount(), 1);
        QCOMPARE(arrivals.count(), 0);
        QCOMPARE(log.linesStartingWith(QStringLiteral("INFO: Client connected:")).size(), 1);
        QCOMPARE(log.linesStartingWith(QStringLiteral("INFO: Client disconnected:")),
                 QStringList());

        broadcaster.broadcast("still here");
        QTRY_COMPARE(reader.messages, QStringList({"hi", "still here"}));
    }

    // Browsers send every cookie of the host, whatever the port.
    void browsersWithManyCookiesConnect_data()
    {
        QTest::addColumn<qsizetype>("cookieBytes");
        QTest::newRow("16 KB of cookies") << qsizetype(16 * 1024);
        QTest::newRow("48 KB of cookies") << qsizetype(48 * 1024);
    }

    void browsersWithManyCookiesConnect()
    {
        QFETCH(qsizetype, cookieBytes);
        WebSocketBroadcaster broadcaster;
        QVERIFY(broadcaster.listen(QHostAddress::LocalHost, 0, "hi"));

        // Its request, a piece at a time, as a slow network hands it over.
        const QByteArray request = chromiumRequest(cookieBytes);
        StalledPeer browser(broadcaster.serverPort(), {});
        QVERIFY(browser.ok());
        QByteArray received;
        for (qsizetype at = 0; at < request.size(); at += 1500) {
            browser.sendMore(request.mid(at, 1500));
            QVERIFY(QTest::qWaitFor(
                [&] {
                    browser.drain(&received);
                    return browser.allSent();
                },
                5000));
            QCoreApplication::processEvents();
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                browser.drain(&received);
                return received.endsWith("\r\n\r\n" + QByteArray::fromHex("8102") + "hi");
            },
            5000));
        QVERIFY2(received.startsWith("HTTP/1.1 101 Switching Protocols\r\n"),
                 received.left(100).constData());
        QVERIFY(received.contains("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"));
        QTRY_COMPARE(broadcaster.clientCount(), 1);
        broadcaster.broadcast("sample");
        QVERIFY(QTest::qWaitFor(
            [&] {
                browser.drain(&received);
                return received.endsWith(QByteArray::fromHex("8106") + "sample");
            },
            5000));

        // A real client with the same cookies.
        QWebSocket client;
        QNetworkRequest withCookies(
            QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(broadcaster.serverPort())));
        withCookies.setRawHeader("Cookie", QByteArray(cookieBytes, 'c'));
        QSignalSpy hello(&client, &QWebSocket::textMessageReceived);
        client.open(withCookies);
        QTRY_COMPARE(hello.count(), 1);
        QCOMPARE(hello.at(0).at(0).toString(), QStringLiteral("hi"));
        QTRY_COMPARE(broadcaster.clientCount(), 2);
    }

    // Turned away, a client that is still sending reads the whole answer
    // and then the end of the stream, not a reset that would take the
    // answer with it.
    void turnedAwayClientsReadTheWholeAnswer_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("after"); // sent right behind it
        QTest::addColumn<QByteArray>("answerStart");
        QTest::addColumn<QByteArray>("answerEnd");

        // The last field of every answer, and its blank line.
        const QByteArray rejection =
            "\r\nServer: " + QCoreApplication::applicationName().toUtf8() + "\r\n\r\n";
        QTest::newRow("431: a request far past 64 KiB")
            << chromiumRequest(1024 * 1024) << QByteArray()
            << QByteArray("HTTP/1.1 431 Request Header Fields Too Large") << rejection;
        QTest::newRow("400: a bad line, and more behind it")
            << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nno colon\r\n")
            << QByteArray(1024 * 1024, 'j') << QByteArray("HTTP/1.1 400 Bad Request") << rejection;
        QTest::newRow("1009: a message too big")
            << kUpgradeRequest << clientFrame(0x82, QByteArray(2 * 1024 * 1024, 'b'))
            << QByteArray("HTTP/1.1 101 Switching Protocols")
            << QByteArray("\r\n\r\n" + QByteArray::fromHex("8102") + "hi" +
                          QByteArray::fromHex("880203f1"));
    }

    void turnedAwayClientsReadTheWholeAnswer()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, after);
        QFETCH(QByteArray, answerStart);
        QFETCH(QByteArray, answerEnd);
        WebSocketBroadcaster broadcaster;
        QVERIFY(broadcaster.listen(QHostAddress::LocalHost, 0, "hi"));

        StalledPeer peer(broadcaster.serverPort(), request);
        QVERIFY(peer.ok());
        peer.sendMore(after);
        // And it never stops sending.
        const QByteArray junk(64 * 1024, 'j');
        QByteArray answer;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         if (peer.allSent())
                             peer.sendMore(junk);
                         peer.drain(&answer);
                         return peer.hasEnded() || peer.error() != 0;
                     },
                     10000),
                 "the connection was left open");
        QCOMPARE(peer.error(), 0);
        QVERIFY(peer.hasEnded());
        QVERIFY2(answer.startsWith(answerStart), answer.left(100).constData());
        QVERIFY2(answer.endsWith(answerEnd), answer.right(100).toHex().constData());
        QTRY_COMPARE(broadcaster.clientCount(), 0);
    }

    // Lingering ends: a client that goes on sending after its answer is
    // cut off once the short wait is over.
    void aClientThatNeverStopsSendingIsCutOff()
    {
        LogCapture log;
        WebSocketBroadcaster broadcaster;
        QVERIFY(broadcaster.listen(QHostAddress::LocalHost, 0, "hi"));
        StalledPeer peer(broadcaster.serverPort(), "GET / HTTP/1.0\r\n\r\n");
        QVERIFY(peer.ok());
        QByteArray answer;
        const QByteArray junk(64 * 1024, 'j');
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (peer.allSent())
                    peer.sendMore(junk);
                peer.drain(&answer);
                return peer.error() != 0;
            },
            5 * broadcast::ClientConnection::kLingerMs));
        QVERIFY2(answer.startsWith("HTTP/1.1 400 Bad Request\r\n"), answer.left(100).constData());
        QVERIFY(peer.hasEnded());
        QCOMPARE(log.linesStartingWith(QStringLiteral("INFO: Client connected:")), QStringList());
    }

    // Connections that only wait for their client to go take no place
    // from new clients, even when descriptors run short.
    void lingeringConnectionsDoNotKeepClientsOut()
    {
        LogCapture log;
        WebSocketBroadcaster broadcaster;
        // The limit on descriptors when it listens sets how many clients
        // it takes: a low one, for this server alone.
        rlimit saved{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        rlimit low = saved;
        low.rlim_cur = 80;
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
        const bool listening = broadcaster.listen(QHostAddress::LocalHost, 0, "hi");
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &saved) == 0);
        QVERIFY(listening);

        // More turned-away clients than it would take, each lingering on.
        std::vector<std::unique_ptr<StalledPeer>> turnedAway;
        for (int i = 0; i < 100; ++i) {
            turnedAway.push_back(
                std::make_unique<StalledPeer>(broadcaster.serverPort(), "GET / HTTP/1.0\r\n\r\n"));
            StalledPeer& peer = *turnedAway.back();
            QVERIFY(peer.ok());
            QByteArray answer;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    peer.drain(&answer);
                    return peer.hasEnded();
                },
                5000));
            QVERIFY(answer.startsWith("HTTP/1.1 400 Bad Request\r\n"));
        }
        RecordingClient reader(broadcaster.serverPort());
        QTRY_COMPARE(reader.messages, QStringList{"hi"});
        QCOMPARE(broadcaster.clientCount(), 1);
        QCOMPARE(log.linesStartingWith(QStringLiteral("WARNING: Not accepting")), QStringList());
    }

    // A burst of clients waits in the listen queue, however long the
    // server takes to come round to them, up to what the system allows.
    void theListenQueueHoldsABurst()
    {
        const int systemLimit = systemListenQueueLimit();
        if (systemLimit <= 60)
            QSKIP("this system's listen queue is too short to tell");
        const int burst = std::min(systemLimit - 1, 300);
        WebSocketBroadcaster broadcaster;
        QVERIFY(broadcaster.listen(QHostAddress::LocalHost, 0, "hi"));

        // No event loop meanwhile: nothing is accepted, all must queue.
        std::vector<pollfd> connecting;
        for (int i = 0; i < burst; ++i) {
            const int fd = startConnect(broadcaster.serverPort());
            QVERIFY(fd >= 0);
            connecting.push_back({fd, POLLOUT, 0});
        }
        QElapsedTimer waited;
        waited.start();
        int established = 0;
        while (waited.elapsed() < 3000) {
            established = 0;
            ::poll(connecting.data(), nfds_t(connecting.size()), 50);
            for (const pollfd& entry : connecting)
                established += (entry.revents & POLLOUT) != 0;
            if (established == burst)
                break;
        }
        for (const pollfd& entry : connecting)
            ::close(entry.fd);
        QCOMPARE(established, burst);
    }

    // At the end, every client hears that the server goes away, after the
    // last message; one that reads nothing holds the end up only so long.
    void goingAwayClosesEveryClientWith1001()
    {
        LogCapture log;
        auto broadcaster = std::make_unique<WebSocketBroadcaster>();
        QVERIFY(broadcaster->listen(QHostAddress::LocalHost, 0, "hi"));
        const quint16 port = broadcaster->serverPort();
        RecordingClient first(port);
        RecordingClient second(port);
        QVERIFY(first.waitConnected());
        QVERIFY(second.waitConnected());
        StalledPeer halfway(port, "GET / HTTP/1.1\r\nHost: x\r\n");
        StalledPeer stalled(port);
        QVERIFY(halfway.ok());
        QVERIFY(stalled.ok());
        QTRY_COMPARE(broadcaster->clientCount(), 3);
        QTRY_COMPARE(first.messages.size(), 1);
        QTRY_COMPARE(second.messages.size(), 1);
        // More than the stalled client's socket takes, and less than a
        // client may have waiting, however little the system takes at once
        // on a loaded machine: the readers miss none.
        for (int i = 1; i <= 8; ++i)
            broadcaster->broadcast(bigMessage(i, 96));
        broadcaster->broadcast("last");

        QSignalSpy finished(broadcaster.get(), &WebSocketBroadcaster::finished);
        QSignalSpy firstGone(first.socket.get(), &QWebSocket::disconnected);
        QSignalSpy secondGone(second.socket.get(), &QWebSocket::disconnected);
        // Long enough for the readers on a loaded machine; the stalled one
        // holds the end up this long.
        broadcaster->goAway(3000);
        QTRY_COMPARE(firstGone.count(), 1);
        QTRY_COMPARE(secondGone.count(), 1);
        for (const RecordingClient* client : {&first, &second}) {
            QCOMPARE(client->messages.size(), 10);
            QCOMPARE(client->messages.last(), QStringLiteral("last"));
            QCOMPARE(client->socket->closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
        }
        // The one still in its handshake is simply closed.
        QCOMPARE(halfway.readUntilClosed(5000), std::optional(QByteArray()));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
        QCOMPARE(log.linesStartingWith(QStringLiteral("INFO: Client disconnected:")),
                 QStringList());

        // The port is closed, no one new is taken.
        QTcpServer again;
        QVERIFY(again.listen(QHostAddress::LocalHost, port));
        broadcaster.reset();
        QVERIFY(stalled.readUntilClosed(5000));
    }

    // Descriptors kept back for the rest of the agent are not the clients':
    // with all of them kept back, one connection is the most it takes.
    void descriptorsKeptBackAreNotForClients()
    {
        LogCapture log;
        WebSocketBroadcaster broadcaster;
        broadcaster.keepBackDescriptors(std::numeric_limits<qint64>::max() / 2);
        QVERIFY(broadcaster.listen(QHostAddress::LocalHost, 0, "hi"));
        RecordingClient first(broadcaster.serverPort());
        QVERIFY(first.waitConnected());
        StalledPeer second(broadcaster.serverPort());
        QVERIFY(second.ok());
        QVERIFY(second.readUntilClosed(5000));
        QCOMPARE(broadcaster.clientCount(), 1);
        QCOMPARE(log.linesStartingWith(
                        QStringLiteral("WARNING: Not accepting more WebSocket clients: 1"))
                     .size(),
                 1);
    }

    // Connections waiting in the listen queue are taken a few a turn: a
    // flood of connects cannot keep the event loop from its timers (the
    // ticks) and its other clients while it lasts.
    void aFloodOfConnectsLetsTimersRunBetween()
    {
        rlimit limit{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
        // Both ends of each are in this process.
        const int count = int(qMin<rlim_t>(1000, (limit.rlim_cur - 128) / 2));
        QVERIFY(count > 4 * broadcast::ClientListener::kAcceptsPerTurn);
        WebSocketBroadcaster broadcaster;
        QVERIFY(broadcaster.listen(QHostAddress::LocalHost, 0, "hi"));
        std::vector<std::unique_ptr<StalledPeer>> flood;
        for (int i = 0; i < count; ++i) {
            flood.push_back(std::make_unique<StalledPeer>(broadcaster.serverPort(), QByteArray()));
            QVERIFY(flood.back()->ok());
        }
        // Timers of no delay, one after the other, note what is taken.
        std::vector<qint64> seen;
        std::function<void()> note = [&] {
            seen.push_back(broadcaster.connectionCount());
            if (seen.back() < count)
                QTimer::singleShot(0, &broadcaster, note);
        };
        QTimer::singleShot(0, &broadcaster, note);
        QTRY_COMPARE(broadcaster.connectionCount(), qint64(count));
        const bool between = std::any_of(seen.begin(), seen.end(),
                                         [&](qint64 taken) { return taken > 0 && taken < count; });
        QVERIFY2(between, "the whole flood was taken in one turn");
    }

    void goingAwayWithNobodyFinishesAtOnce()
    {
        WebSocketBroadcaster broadcaster;
        QVERIFY(broadcaster.listen(QHostAddress::LocalHost, 0, "hi"));
        QSignalSpy finished(&broadcaster, &WebSocketBroadcaster::finished);
        broadcaster.goAway(60000);
        QTRY_COMPARE(finished.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestWebSocketBroadcaster)
#include "tst_websocketbroadcaster.moc"
