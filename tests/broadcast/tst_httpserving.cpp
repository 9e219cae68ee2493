/*
 * Runs a WebSocketBroadcaster on a loopback port and talks to it over real sockets from the same
 * thread. Served sets up the broadcaster with its resources and one WebSocket reader, and HttpPeer
 * sends raw bytes and cuts whole responses out of what comes back. The server advances only while
 * the event loop runs, so the waits go through QTest::qWaitFor or the QTRY macros. After odd, slow
 * or heavy plain traffic the tests check that the connection was kept or ended as it should be,
 * and often that the reader still gets broadcasts.
 */
#include "broadcast/websocketbroadcaster.h"
#include "clientframes.h"
#include "logcapture.h"
#include "recordingclient.h"
#include "tests/support/gunzipped.h"

#include <QWebSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

using broadcast::WebSocketBroadcaster;

// macOS has no such flag; the socket option below does the same there.
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif

namespace {

// A plain HTTP client on a non-blocking socket, so that the server runs on
// the same thread while the test waits; it reads only when told to.
class HttpPeer
{
public:
    // `from`: the loopback address to connect from, so that the server sees
    // another peer; the system's choice when empty.
    explicit HttpPeer(quint16 port, int receiveBuffer = 0, const char* from = nullptr)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Set before connecting, because the window offered to the server is settled then. A small
        // buffer makes the server's output back up early.
        if (receiveBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (from) {
            // The port stays 0, so the system picks one. If the address cannot be bound the
            // constructor stops here and ok() is false.
            sockaddr_in source{};
            source.sin_family = AF_INET;
            if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
                ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)
                return;
        }
#ifdef SO_NOSIGPIPE
        // Without this or the send flag, writing to a connection the server has closed would raise
        // SIGPIPE and end the whole test program.
        const int noSignal = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &noSignal, sizeof noSignal);
#endif
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Still a blocking call, made before the switch to non-blocking mode: the system completes
        // it for a listening socket without the server's event loop having to run.
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~HttpPeer()
    {
        ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    bool ok() const
    {
        return connected;
    }
    // For calls this class does not wrap, such as shutdown(); the peer still owns the descriptor
    // and closes it.
    int socketForTest() const
    {
        return fd;
    }

    bool send(const QByteArray& bytes)
    {
        qsizetype sent = 0;
        // The server reads as it answers; wait for it rather than fail.
        return QTest::qWaitFor(
                   [&] {
                       // Goes on from `sent`, since a non-blocking socket may take only part of
                       // the bytes.
                       const ssize_t n = ::send(fd, bytes.constData() + sent,
                                                size_t(bytes.size() - sent), MSG_NOSIGNAL);
                       if (n > 0)
                           sent += n;
                       // A full buffer (EAGAIN) keeps the wait going, during which the server gets
                       // to read. Any other error ends the wait at once, and the comparison after
                       // it then makes the result false.
                       return sent == bytes.size() || (n < 0 && errno != EAGAIN);
                   },
                   10000) &&
               sent == bytes.size();
    }

    // Reads what has arrived, at most `limit` bytes; false once the
    // connection is over (closed or reset).
    bool drain(qsizetype limit = 1 << 20)
    {
        char buffer[65536];
        while (limit > 0) {
            const ssize_t n = ::recv(fd, buffer, size_t(qMin<qsizetype>(limit, sizeof buffer)), 0);
            // Zero bytes mean the server closed its side in order; an error other than "nothing
            // there yet" means a reset.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                ended = true;
                return false;
            }
            // Nothing more for now, but the connection is still open.
            if (n < 0)
                return true;
            received.append(buffer, n);
            // Tests that read slowly pass a limit of 1 and so take one byte per call.
            limit -= n;
        }
        return true;
    }

    // The next whole response, with its body unless it answers a HEAD.
    std::optional<QByteArray> response(bool head = false, int timeoutMs = 5000)
    {
        // -1 stands for "not whole yet", as in wholeResponseSize().
        qsizetype size = -1;
        // Whether it came or not shows in `size`.
        (void)QTest::qWaitFor(
            [&] {
                // The size is worked out even if this read finds the connection over, so a last
                // answer sent just before the close is still returned.
                drain();
                size = wholeResponseSize(head);
                return size >= 0 || ended;
            },
            timeoutMs);
        if (size < 0)
            return std::nullopt;
        const QByteArray one = received.left(size);
        // What follows stays in `received` for the next call; that is how pipelined answers are
        // taken one by one.
        received.remove(0, size);
        return one;
    }

    bool waitEnded(int timeoutMs = 5000)
    {
        // The end shows only by reading, so this goes on draining. Bytes that arrive meanwhile are
        // kept, and a test can check that there were none.
        return QTest::qWaitFor([&] { return !drain() || ended; }, timeoutMs);
    }

    QByteArray received;
    bool ended = false;

private:
    qsizetype wholeResponseSize(bool head) const
    {
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end < 0)
            return -1;
        // Lower case throughout, so the field name matches however the server writes it.
        const QByteArray fields = received.left(end).toLower();
        const qsizetype at = fields.indexOf("\r\ncontent-length: ");
        // The searched text is 18 bytes long and the +2 skips its own carriage return. With a
        // match at 40 and the next carriage return at 62, the digits start at 58 and number 62 -
        // 40 - 18 = 4. Without the field the length is 0, as for a 101.
        const qsizetype length =
            at < 0 ? 0 : fields.mid(at + 18, fields.indexOf('\r', at + 2) - at - 18).toLongLong();
        // A HEAD's answer states a length but sends no body, so counting it would wait for bytes
        // that never come.
        const qsizetype whole = end + 4 + (head ? 0 : length);
        return received.size() >= whole ? whole : -1;
    }

    int fd = -1;
    bool connected = false;
};

// `more` follows the Host line; each field in it has to end with CRLF.
QByteArray get(const QByteArray& path, const QByteArray& more = {})
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + more + "\r\n";
}

// The placeholder lets a comparison fail readably when no response came.
QByteArray statusLine(const std::optional<QByteArray>& response)
{
    return response ? response->left(response->indexOf("\r\n")) : QByteArray("(none)");
}

// Empty for an absent response as well as for an empty body, so the status line is what tells the
// two apart.
QByteArray bodyOf(const std::optional<QByteArray>& response)
{
    return response ? response->mid(response->indexOf("\r\n\r\n") + 4) : QByteArray();
}

const QByteArray kPage = "<!doctype html><title>t</title><p>page</p>\n";

// A broadcaster on a loopback port serving a page and a counter that
// renders anew for each request, with a WebSocket reader already connected.
struct Served
{
    // Members are destroyed in reverse order: the reader goes first, then the broadcaster it is
    // connected to, and the log last.
    LogCapture log;
    WebSocketBroadcaster broadcaster;
    int renders = 0;
    std::unique_ptr<RecordingClient> reader;

    // `timeoutMs` limits how long a request may take, `keepAliveMs` how long a connection may idle
    // between requests. Tests of dropping pass short ones so that they need not wait for the
    // defaults.
    explicit Served(const QByteArray& page = kPage, int timeoutMs = 10000, int keepAliveMs = 120000)
    {
        broadcaster.setHandshakeTimeout(timeoutMs);
        broadcaster.setKeepAliveTimeout(keepAliveMs);
        broadcaster.serve("/", "text/html; charset=utf-8", page);
        // The closure holds `this`, so the object has to stay where it was built.
        broadcaster.serve("/metrics", "text/plain; version=0.0.4; charset=utf-8",
                          [this] { return "renders " + QByteArray::number(++renders) + "\n"; });
    }

    bool start()
    {
        // Port 0 lets the system choose a free port, so port() is of use only after this. "hello"
        // is what a new WebSocket client receives first.
        if (!broadcaster.listen(QHostAddress::LocalHost, 0, "hello"))
            return false;
        reader = std::make_unique<RecordingClient>(broadcaster.serverPort());
        // The client may know of its connection before the server has counted it. Waiting for the
        // count gives tests a firm starting point of 1, to which their own clients add.
        return reader->waitConnected() &&
               QTest::qWaitFor([this] { return broadcaster.clientCount() == 1; }, 5000);
    }

    // The WebSocket reader still gets what is broadcast.
    bool readerKeepsUp(const QString& message)
    {
        broadcaster.broadcast(message.toUtf8());
        // Looks through all messages so far, so the text must be one not broadcast earlier in the
        // same test, or the check would pass at once.
        return QTest::qWaitFor([&] { return reader->messages.contains(message); }, 5000);
    }

    quint16 port() const { return broadcaster.serverPort(); }
};

} // namespace

// Each test has its own broadcaster and declares its peers after it, so the peers close first and
// no test depends on another. Counts of clients and connections include the reader wherever
// start() was called.
class TestHttpServing : public QObject
{
    Q_OBJECT

private slots:
    void keptConnection_data();
    void keptConnection();
    void upgradeOnAnyPath_data();
    void upgradeOnAnyPath();
    void badInput_data();
    void badInput();
    void clientsPerAddressAreLimited();
    void everyAnswerCarriesTheSameFields_data();
    void everyAnswerCarriesTheSameFields();
    void browserWithManyCookies();
    void connectionInUseOutlivesTheRequestTime();
    void idleBetweenRequestsWaitsLonger();
    void manyPipelinedRequests();
    void slowReaderGetsThePage();
    void scraperThatNeverReadsIsDropped();
    void clientThatStopsSendingGetsItsAnswer();
    void metricsGzippedOnAKeptConnection();
};

void TestHttpServing::keptConnection_data()
{
    QTest::addColumn<bool>("pipelined");
    QTest::newRow("one after the other") << false;
    QTest::newRow("pipelined") << true;
}

void TestHttpServing::keptConnection()
{
    QFETCH(bool, pipelined);
    Served served;
    QVERIFY(served.start());
    HttpPeer peer(served.port());
    QVERIFY(peer.ok());

    // `head` tells response() not to wait for a body.
    struct Exchange
    {
        QByteArray request;
        bool head;
        QByteArray status;
        QByteArray body;
    };
    // The counter ties answers to requests: the page, the HEAD and the 404 render nothing, so the
    // second request for the metrics, with its query, must say 2.
    const Exchange exchanges[] = {
        {get("/"), false, "HTTP/1.1 200 OK", kPage},
        {get("/metrics"), false, "HTTP/1.1 200 OK", "renders 1\n"},
        {"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", true, "HTTP/1.1 200 OK", ""},
        {get("/nothing"), false, "HTTP/1.1 404 Not Found", "Not Found\n"},
        {get("/metrics?again"), false, "HTTP/1.1 200 OK", "renders 2\n"},
    };
    // All five requests go out before an answer is read, so the loop below also shows that answers
    // keep the order of the requests.
    if (pipelined) {
        QByteArray all;
        for (const Exchange& exchange : exchanges)
            all += exchange.request;
        QVERIFY(peer.send(all));
    }
    for (const Exchange& exchange : exchanges) {
        if (!pipelined)
            QVERIFY(peer.send(exchange.request));
        const std::optional<QByteArray> response = peer.response(exchange.head);
        QCOMPARE(statusLine(response), exchange.status);
        QCOMPARE(bodyOf(response), exchange.body);
    }
    QVERIFY(!peer.ended);
    // Nothing may be left over, neither an extra answer nor a body sent after the HEAD.
    QCOMPARE(peer.received, QByteArray());
    // Never a WebSocket client, and nothing logged for it.
    QCOMPARE(served.broadcaster.clientCount(), 1);
    // The one line is the reader's own.
    QCOMPARE(served.log.linesStartingWith(QStringLiteral("INFO: Client connected:")).size(), 1);
    QVERIFY(served.readerKeepsUp(QStringLiteral("after")));
}

void TestHttpServing::upgradeOnAnyPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("afterPlainRequest");
    QTest::newRow("/") << QStringLiteral("/") << false;
    QTest::newRow("/metrics") << QStringLiteral("/metrics") << false;
    QTest::newRow("/any/where?token=x") << QStringLiteral("/any/where?token=x") << false;
    QTest::newRow("after a plain request") << QStringLiteral("/") << true;
}

void TestHttpServing::upgradeOnAnyPath()
{
    QFETCH(QString, path);
    QFETCH(bool, afterPlainRequest);
    Served served;
    QVERIFY(served.start());
    if (afterPlainRequest) {
        // The same connection answers a scrape, then upgrades.
        HttpPeer peer(served.port());
        QVERIFY(peer.send(get("/metrics")));
        QCOMPARE(statusLine(peer.response()), QByteArray("HTTP/1.1 200 OK"));
        // Sent only after the scrape was answered, on the same socket: a kept connection must
        // still be open to the handshake.
        QVERIFY(peer.send(kUpgradeRequest));
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The greeting follows the blank line directly as a frame: 0x81 marks a final text
                // frame and 0x05 its length, unmasked as frames from a server are.
                peer.drain();
                return peer.received.contains("\r\n\r\n\x81\x05hello");
            },
            5000));
        QVERIFY(peer.received.startsWith("HTTP/1.1 101 Switching Protocols\r\n"));
        // The reader and this peer; the connection counts as a client only now that it has
        // upgraded.
        QTRY_COMPARE(served.broadcaster.clientCount(), 2);
        return;
    }
    QWebSocket client;
    QStringList messages;
    connect(&client, &QWebSocket::textMessageReceived,
            [&messages](const QString& m) { messages.append(m); });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(served.port()).arg(path)));
    QTRY_COMPARE(messages, QStringList{QStringLiteral("hello")});
    QTRY_COMPARE(served.broadcaster.clientCount(), 2);
    served.broadcaster.broadcast("sample");
    // Comparing the whole list shows that the greeting came first and that each message came once.
    QTRY_COMPARE(messages, (QStringList{QStringLiteral("hello"), QStringLiteral("sample")}));
    // An upgrade on /metrics must not be taken for a scrape.
    QCOMPARE(served.renders, 0);
}

// Each row gives the status lines expected before the connection ends. An empty list means it ends
// without a word, as for half a request that is never completed.
void TestHttpServing::badInput_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArrayList>("statuses"); // in order, then the connection ends

    QTest::newRow("request line too long")
        << QByteArray("GET /" + QByteArray(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n")
        << QByteArrayList{"HTTP/1.1 431 Request Header Fields Too Large"};
    QTest::newRow("header too long")
        << get("/metrics", "X-Long: " + QByteArray(70000, 'b') + "\r\n")
        << QByteArrayList{"HTTP/1.1 431 Request Header Fields Too Large"};
    // The first request is answered in full before the second is refused.
    QTest::newRow("second request too long")
        << get("/metrics") + get("/metrics", "X-Long: " + QByteArray(70000, 'b') + "\r\n")
        << QByteArrayList{"HTTP/1.1 200 OK", "HTTP/1.1 431 Request Header Fields Too Large"};
    QTest::newRow("odd bytes in the path")
        << get(QByteArray("/metrics\x7f\x01\xff")) << QByteArrayList{"HTTP/1.1 400 Bad Request"};
    // The size is given because the bytes contain a NUL: five bytes and two CRLF pairs make 9.
    QTest::newRow("not HTTP at all") << QByteArray("\x16\x03\x01\x02\x00\r\n\r\n", 9)
                                     << QByteArrayList{"HTTP/1.1 400 Bad Request"};
    QTest::newRow("no host") << QByteArray("GET / HTTP/1.1\r\n\r\n")
                             << QByteArrayList{"HTTP/1.1 400 Bad Request"};
    // What names no field or no host is no request, whatever it asks for.
    QTest::newRow("NUL in a field name") << get("/metrics", QByteArray("X-A\0b: 1\r\n", 10))
                                         << QByteArrayList{"HTTP/1.1 400 Bad Request"};
    QTest::newRow("Host naming no host")
        << QByteArray("GET /metrics HTTP/1.1\r\nHost: a b/c\r\n\r\n")
        << QByteArrayList{"HTTP/1.1 400 Bad Request"};
    // Ports end at 65535. The next row puts the same number in the target, where it is refused
    // although the Host field is in order.
    QTest::newRow("Host with port 99999")
        << QByteArray("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:99999\r\n\r\n")
        << QByteArrayList{"HTTP/1.1 400 Bad Request"};
    QTest::newRow("absolute form with port 99999")
        << QByteArray("GET http://127.0.0.1:99999/metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        << QByteArrayList{"HTTP/1.1 400 Bad Request"};
    // The second request is already there when the first asks to close, and must get no answer.
    QTest::newRow("pipelined after a close")
        << get("/", "Connection: close\r\n") + get("/metrics") << QByteArrayList{"HTTP/1.1 200 OK"};
    // The body is not read and the 405 closes the connection, so neither "abc" nor the request
    // behind it is taken for a new one.
    QTest::newRow("pipelined after a POST")
        << QByteArray("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc") +
               get("/metrics")
        << QByteArrayList{"HTTP/1.1 405 Method Not Allowed"};
    QTest::newRow("HTTP/1.0 without keep-alive")
        << QByteArray("GET /metrics HTTP/1.0\r\n\r\n") << QByteArrayList{"HTTP/1.1 200 OK"};
    // Nothing is wrong with this request: the connection ends because the short keep-alive time of
    // badInput() runs out.
    QTest::newRow("idle after an answer") << get("/") << QByteArrayList{"HTTP/1.1 200 OK"};
    QTest::newRow("half a request")
        << QByteArray("GET /metrics HTTP/1.1\r\nHo") << QByteArrayList{};
}

void TestHttpServing::badInput()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArrayList, statuses);
    // A short time, so that what waits for more is dropped within the test.
    Served served(kPage, 300, 300);
    QVERIFY(served.start());
    HttpPeer peer(served.port());
    QVERIFY(peer.send(request));
    for (const QByteArray& status : statuses)
        QCOMPARE(statusLine(peer.response()), status);
    QVERIFY2(peer.waitEnded(), "the connection was left open");
    // No answer beyond the listed ones may have come before the end.
    QCOMPARE(peer.received, QByteArray());
    // Only the reader remains. This count includes plain connections, unlike clientCount(), so it
    // shows that the server let go of its side too.
    QTRY_COMPARE(served.broadcaster.connectionCount(), 1);
    QVERIFY(served.readerKeepsUp(QStringLiteral("still here")));
    // The single line belongs to the reader; a connection that never upgraded logs none of this
    // kind.
    QCOMPARE(served.log.linesStartingWith(QStringLiteral("INFO: Client")).size(), 1);
}

void TestHttpServing::clientsPerAddressAreLimited()
{
    Served served;
    served.broadcaster.setMaxClientsPerAddress(3);
    QVERIFY(served.start()); // its reader is one client from 127.0.0.1
    // Gives the first line of the answer, or a text no status line equals if the peer could not
    // connect or send, for instance because its source address could not be bound.
    const auto upgrade = [&](HttpPeer& peer) {
        if (!peer.ok() || !peer.send(kUpgradeRequest))
            return QByteArray("(not sent)");
        (void)QTest::qWaitFor(
            [&] {
                peer.drain();
                return peer.received.contains("\r\n\r\n") || peer.ended;
            },
            5000);
        return peer.received.left(peer.received.indexOf("\r\n"));
    };
    const QByteArray open = "HTTP/1.1 101 Switching Protocols";
    const QByteArray unavailable = "HTTP/1.1 503 Service Unavailable";
    // On the heap so that it can be closed halfway through the test.
    auto second = std::make_unique<HttpPeer>(served.port());
    HttpPeer third(served.port());
    QCOMPARE(upgrade(*second), open);
    QCOMPARE(upgrade(third), open);
    {
        HttpPeer fourth(served.port());
        QCOMPARE(upgrade(fourth), unavailable);
        // A refused client is not kept waiting: the server ends the connection after the 503.
        QVERIFY(fourth.waitEnded());
    }
    // Another address has its own count; plain requests have none.
    HttpPeer elsewhere(served.port(), 0, "127.0.0.2");
    QCOMPARE(upgrade(elsewhere), open);
    HttpPeer scraper(served.port());
    QVERIFY(scraper.send(get("/metrics")));
    QCOMPARE(statusLine(scraper.response()), QByteArray("HTTP/1.1 200 OK"));
    // Reader, second, third and the one from the other address. The refused peer and the scraper
    // are not clients.
    QTRY_COMPARE(served.broadcaster.clientCount(), 4);
    QCOMPARE(served.log.linesStartingWith(QStringLiteral("INFO: Refused a client from")).size(), 1);
    QVERIFY(served.log.linesStartingWith(QStringLiteral("INFO: Refused a client from"))
                .first()
                .endsWith(QStringLiteral(
                    ": 3 clients from its address are connected, as many as one may have")));

    // One gone makes room for the next from the same address.
    second.reset();
    // The server notices the close only as the event loop runs; asking again before the count has
    // dropped could still be refused.
    QTRY_COMPARE(served.broadcaster.clientCount(), 3);
    HttpPeer again(served.port());
    QCOMPARE(upgrade(again), open);
    QVERIFY(served.readerKeepsUp(QStringLiteral("after")));
}

void TestHttpServing::everyAnswerCarriesTheSameFields_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("restricted"); // a token and an origin required
    QTest::addColumn<QByteArray>("status");

    const QByteArray upgrade = kUpgradeRequest;
    QTest::newRow("200") << get("/") << false << QByteArray("HTTP/1.1 200 OK");
    QTest::newRow("404") << get("/none") << false << QByteArray("HTTP/1.1 404 Not Found");
    QTest::newRow("405") << QByteArray("DELETE / HTTP/1.1\r\nHost: x\r\n\r\n") << false
                         << QByteArray("HTTP/1.1 405 Method Not Allowed");
    // The space splits the target, so the request line has one part too many.
    QTest::newRow("400, a plain request")
        << get("/a b") << false << QByteArray("HTTP/1.1 400 Bad Request");
    QTest::newRow("400, no request") << QByteArray("GET / HTTP/1.1\r\nno colon\r\n\r\n") << false
                                     << QByteArray("HTTP/1.1 400 Bad Request");
    QTest::newRow("431") << get("/", "X-Long: " + QByteArray(70000, 'b') + "\r\n") << false
                         << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
    // Only the version is changed, so the request fails on nothing else in the handshake.
    QTest::newRow("426") << QByteArray(upgrade).replace("Sec-WebSocket-Version: 13",
                                                        "Sec-WebSocket-Version: 8")
                         << false << QByteArray("HTTP/1.1 426 Upgrade Required");
    QTest::newRow("401") << get("/metrics") << true << QByteArray("HTTP/1.1 401 Unauthorized");
    // This request carries no token either, yet gets 403 and not 401: the origin is judged first.
    QTest::newRow("403") << get("/metrics", "Origin: https://bad.example\r\n") << true
                         << QByteArray("HTTP/1.1 403 Forbidden");
    QTest::newRow("101") << upgrade << false << QByteArray("HTTP/1.1 101 Switching Protocols");
}

void TestHttpServing::everyAnswerCarriesTheSameFields()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, restricted);
    QFETCH(QByteArray, status);
    Served served;
    // The policy is set before listening, so it holds from the first connection on.
    if (restricted) {
        broadcast::AccessPolicy policy;
        policy.setAllowedOrigins({"https://ok.example"});
        policy.setToken("t0ken");
        served.broadcaster.setAccessPolicy(policy);
    }
    // Listens directly rather than through start(), so there is no reader here and this peer is
    // the only connection.
    QVERIFY(served.broadcaster.listen(QHostAddress::LocalHost, 0, "hello"));
    HttpPeer peer(served.port());
    QVERIFY(peer.send(request));
    QVERIFY(QTest::qWaitFor(
        [&] {
            peer.drain();
            return peer.received.contains("\r\n\r\n") || peer.ended;
        },
        5000));
    // The +2 keeps the CRLF of the last field, so each field stands between two line ends and can
    // be searched for in that form.
    const QByteArray head = peer.received.left(peer.received.indexOf("\r\n\r\n") + 2);
    QCOMPARE(head.left(head.indexOf("\r\n")), status);
    const QByteArray serverName = QCoreApplication::applicationName().toUtf8();
    // Exactly one of each: a field missing from an answer fails, and so does one added twice on
    // its way.
    for (const QByteArray& field : {QByteArray("\r\nCache-Control: no-store\r\n"),
                                    QByteArray("\r\nX-Content-Type-Options: nosniff\r\n"),
                                    "\r\nServer: " + serverName + "\r\n"})
        QVERIFY2(head.count(field) == 1, head.constData());
    const qsizetype date = head.indexOf("\r\nDate: ");
    QVERIFY2(date > 0 && head.count("\r\nDate: ") == 1, head.constData());
    // "\r\nDate: " is 8 bytes long, and the search starts 2 further on to pass its own carriage
    // return. What is left is the bare time.
    const QByteArray dateText = head.mid(date + 8, head.indexOf('\r', date + 2) - date - 8);
    QVERIFY2(QLocale::c()
                 .toDateTime(QString::fromLatin1(dateText),
                             QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
                 .isValid(),
             dateText.constData());
}

void TestHttpServing::browserWithManyCookies()
{
    // A browser sends every cookie of the host, whatever the port: a head far
    // larger than what is kept of it still gets the page, twice.
    Served served;
    QVERIFY(served.start());
    HttpPeer peer(served.port());
    QByteArray cookies = "Cookie: ";
    // Each cookie takes 50 bytes plus the digits of its number, so 1000 of them come to 52890
    // bytes. That is above the 49152 checked below and under the 70000 that badInput_data() sends
    // to get a 431.
    for (int i = 0; i < 1000; ++i)
        cookies += "session" + QByteArray::number(i) + "=" + QByteArray(40, 'c') + "; ";
    cookies += "\r\nUser-Agent: Mozilla/5.0\r\n";
    QVERIFY(cookies.size() > 48 * 1024);
    for (int i = 0; i < 2; ++i) {
        QVERIFY(peer.send(get("/?token=t", cookies)));
        const std::optional<QByteArray> response = peer.response();
        // The second round works only if all of the first head was used up; left-over cookie bytes
        // would be read as the next request.
        QCOMPARE(statusLine(response), QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(bodyOf(response), kPage);
    }
    QVERIFY(!peer.ended);
}

void TestHttpServing::connectionInUseOutlivesTheRequestTime()
{
    // The time limit is for each request, not for the connection.
    constexpr int kRequestTimeMs = 500;
    // Both times are equal, so whichever of the two is running, it must start afresh with each
    // request for the loop to last.
    Served served(kPage, kRequestTimeMs, kRequestTimeMs);
    QVERIFY(served.start());
    HttpPeer peer(served.port());
    QElapsedTimer inUse;
    inUse.start();
    int answered = 0;
    // 1500 ms, three times the limit for a single request.
    while (inUse.elapsed() < 3 * kRequestTimeMs) {
        QVERIFY(peer.send(get("/metrics")));
        QCOMPARE(statusLine(peer.response()), QByteArray("HTTP/1.1 200 OK"));
        ++answered;
    }
    // One rendering per answer, so no request was answered twice or from an earlier text.
    QCOMPARE(served.renders, answered);
    QVERIFY(!peer.ended);
    // Once idle for longer, it goes.
    QVERIFY(peer.waitEnded());
}

void TestHttpServing::idleBetweenRequestsWaitsLonger()
{
    // Between scrapes a connection waits the longer keep-alive time; once
    // the next request has begun, it has the request time alone.
    constexpr int kRequestTimeMs = 200;
    constexpr int kKeepAliveMs = 3000;
    Served served(kPage, kRequestTimeMs, kKeepAliveMs);
    QVERIFY(served.start());

    HttpPeer idle(served.port());
    QVERIFY(idle.send(get("/metrics")));
    QCOMPARE(statusLine(idle.response()), QByteArray("HTTP/1.1 200 OK"));
    // Started after the answer has been read, so a little later than the server's own wait.
    // Together with early timers this is why 2700 of the 3000 ms are enough below.
    QElapsedTimer idleFor;
    idleFor.start();
    QVERIFY(idle.waitEnded(kKeepAliveMs + 5000));
    // Qt's coarse timers may fire up to a twentieth early.
    QVERIFY2(idleFor.elapsed() >= kKeepAliveMs * 9 / 10, QByteArray::number(idleFor.elapsed()));

    HttpPeer slow(served.port());
    // The start of the second request arrives along with the first, so once the first is answered
    // the 200 ms apply and not the 3000.
    QVERIFY(slow.send(get("/metrics") + "GET /metrics HTTP/1.1\r\nHo"));
    QCOMPARE(statusLine(slow.response()), QByteArray("HTTP/1.1 200 OK"));
    QElapsedTimer halfFor;
    halfFor.start();
    QVERIFY(slow.waitEnded(kKeepAliveMs + 5000));
    // A connection treated as idle would last about the full keep-alive time and fail this.
    QVERIFY2(halfFor.elapsed() < kKeepAliveMs, QByteArray::number(halfFor.elapsed()));
    // One for each connection; the half request was never rendered.
    QCOMPARE(served.renders, 2);
}

void TestHttpServing::manyPipelinedRequests()
{
    // Far more than are answered in one go: the rest wait their turn, in order.
    Served served;
    QVERIFY(served.start());
    HttpPeer peer(served.port());
    QByteArray all;
    constexpr int kRequests = 3000;
    for (int i = 0; i < kRequests; ++i)
        all += get("/metrics");
    QVERIFY(peer.send(all));
    // The number in the body is the proof of order: answer i must say "renders i", so one lost,
    // doubled or swapped shows at once.
    for (int i = 1; i <= kRequests; ++i) {
        const std::optional<QByteArray> response = peer.response();
        QVERIFY2(response, QByteArray::number(i).constData());
        QCOMPARE(bodyOf(response), "renders " + QByteArray::number(i) + "\n");
    }
    QVERIFY(served.readerKeepsUp(QStringLiteral("after many")));
}

void TestHttpServing::slowReaderGetsThePage()
{
    // Larger than the system buffers between the two ends, so that the
    // server holds the rest while the reader takes a byte at a time.
    QByteArray page(8 * 1024 * 1024, 'x');
    // A letter replaces every 4096th byte: 'a' at 0, 'b' at 4096 and so on, starting over after
    // 26. A block lost or moved in transit then changes the page, which a run of equal bytes would
    // hide.
    for (qsizetype i = 0; i < page.size(); i += 4096)
        page[i] = char('a' + (i / 4096) % 26);
    Served served(page);
    QVERIFY(served.start());
    HttpPeer peer(served.port(), 4096);
    QVERIFY(peer.send(get("/")));
    // The comma drops the result of drain(); the wait is for the first byte, which shows that the
    // answer has begun.
    QVERIFY(QTest::qWaitFor([&] { return peer.drain(1), !peer.received.isEmpty(); }, 5000));
    for (int i = 0; i < 3000; ++i) {
        peer.drain(1);
        // Gives the server a turn after each byte, so that it meets a reader that is slow rather
        // than absent.
        QCoreApplication::processEvents();
    }
    // The WebSocket reader is not held up meanwhile.
    QVERIFY(served.readerKeepsUp(QStringLiteral("while slow")));
    // From here the peer reads at full speed, and what it took byte by byte is still at the front
    // of `received`.
    const std::optional<QByteArray> response = peer.response(false, 20000);
    QCOMPARE(statusLine(response), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(bodyOf(response) == page);
    QVERIFY(!peer.ended);
}

void TestHttpServing::scraperThatNeverReadsIsDropped()
{
    QByteArray page(4 * 1024 * 1024, 'p');
    // Only the request time is short. The keep-alive time stays at two minutes, so it cannot be
    // what ends the connection within the 5 seconds below.
    Served served(page, 300);
    QVERIFY(served.start());
    HttpPeer peer(served.port(), 4096);
    QByteArray requests;
    // Fifty pages of 4 MiB come to 200 MiB of answers, none of which the peer reads.
    for (int i = 0; i < 50; ++i)
        requests += get("/");
    QVERIFY(peer.send(requests));
    QVERIFY(served.readerKeepsUp(QStringLiteral("while stalled")));
    // Dropped once its answer has waited the request time, reading nothing.
    QTRY_COMPARE_WITH_TIMEOUT(served.broadcaster.connectionCount(), 1, 5000);
    QVERIFY(served.readerKeepsUp(QStringLiteral("after the drop")));
}

void TestHttpServing::clientThatStopsSendingGetsItsAnswer()
{
    QByteArray page(4 * 1024 * 1024, 'q');
    Served served(page);
    QVERIFY(served.start());
    HttpPeer peer(served.port(), 4096);
    QVERIFY(peer.send(get("/")));
    // Waits until the answer has begun, so the server has the request before the peer stops
    // sending.
    QVERIFY(QTest::qWaitFor([&] { return peer.drain(1), !peer.received.isEmpty(); }, 5000));
    ::shutdown(peer.socketForTest(), SHUT_WR);
    // The server sees the end of input while much of the page is still unsent; it has to finish
    // the answer before it closes.
    const std::optional<QByteArray> response = peer.response(false, 20000);
    QVERIFY(bodyOf(response) == page);
    QVERIFY(peer.waitEnded());
    QTRY_COMPARE(served.broadcaster.connectionCount(), 1);
}

void TestHttpServing::metricsGzippedOnAKeptConnection()
{
    Served served;
    QByteArray metrics;
    // The values vary but are the same in each run: 7919 * 1 % 1000 is 919, for 2 it is 838. The
    // text is complete before the server starts and is then left alone, since the closure below
    // only refers to it.
    for (int i = 0; i < 2000; ++i)
        metrics += "vistrel_series{n=\"" + QByteArray::number(i) + "\"} " +
                   QByteArray::number(i * 7919 % 1000) + "\n";
    // Takes the place of the counter Served registered under the same path, so `renders` plays no
    // part here.
    served.broadcaster.serve(
        "/metrics", "text/plain; version=0.0.4; charset=utf-8", [&metrics] { return metrics; }, {},
        broadcast::Compression::GzipWhenAccepted);
    QVERIFY(served.start());
    HttpPeer peer(served.port());
    QVERIFY(peer.ok());

    // Each request of one connection has the coding it asks for.
    struct Exchange
    {
        QByteArray request;
        bool head;
        bool gzip;
    };
    const QByteArray gzip = "Accept-Encoding: gzip, deflate\r\n";
    // Plain and gzipped alternate, so a choice carried over from the request before would show.
    const Exchange exchanges[] = {
        {get("/metrics"), false, false},
        {get("/metrics", gzip), false, true},
        {"HEAD /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n" + gzip + "\r\n", true, true},
        {get("/metrics", "Accept-Encoding: identity\r\n"), false, false},
        {get("/metrics", gzip), false, true},
    };
    QByteArray all;
    for (const Exchange& exchange : exchanges)
        all += exchange.request;
    QVERIFY(peer.send(all));
    for (const Exchange& exchange : exchanges) {
        const std::optional<QByteArray> response = peer.response(exchange.head);
        QCOMPARE(statusLine(response), QByteArray("HTTP/1.1 200 OK"));
        // `response` holds a value here, as the comparison of the status line ends the test
        // otherwise. The +2 again keeps the last field's line end.
        const QByteArray head = response->left(response->indexOf("\r\n\r\n") + 2);
        // Expected of the plain answers too, because they also depend on what the client accepts.
        QVERIFY2(head.contains("\r\nVary: Accept-Encoding\r\n"), head.constData());
        QCOMPARE(head.contains("\r\nContent-Encoding: gzip\r\n"), exchange.gzip);
        if (exchange.head)
            QCOMPARE(bodyOf(response), QByteArray());
        else if (exchange.gzip)
            QCOMPARE(gunzipped(bodyOf(response)), std::optional<QByteArray>(metrics));
        else
            QCOMPARE(bodyOf(response), metrics);
    }
    QVERIFY(!peer.ended);
    // Had the gzipped HEAD sent a body, or a length not matched its body, bytes would be left over
    // or a later status line would have failed.
    QCOMPARE(peer.received, QByteArray());
}

// Creates a QCoreApplication, whose event loop the sockets and timers need and whose name is
// expected in the Server field; no GUI is involved.
QTEST_GUILESS_MAIN(TestHttpServing)
#include "tst_httpserving.moc"
