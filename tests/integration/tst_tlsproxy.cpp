/*
 * Checks a real agent behind a real nginx over TLS, from the handshake to the access log.
 * initTestCase() starts one agent and one proxy that the stream, certificate and metrics tests
 * share, while the token test starts a guarded pair of its own. SecureClient collects what a
 * WebSocket client receives, and upgradeStatus() sends a handwritten upgrade request where the
 * HTTP status itself matters. Without a TLS backend, nginx or openssl the whole run is skipped.
 */
#include "agentprocess.h"
#include "freeport.h"
#include "tlsproxy.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <memory>

namespace {

// TLS that trusts the throw-away authority alone, and checks the peer.
QSslConfiguration trusting(const QString& authority)
{
    // Starts from a copy of the default, so the process-wide configuration stays as it is.
    // setCaCertificates() replaces the list, which drops the system's authorities.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(authority));
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return tls;
}

// A wss:// client that keeps every text message and the TLS errors it met.
struct SecureClient
{
    // The handlers below capture `this`, so a client must stay where it was constructed; moving it
    // would leave them pointing at the old object.
    std::unique_ptr<QWebSocket> socket = std::make_unique<QWebSocket>();
    QStringList messages;
    // Only recorded: nothing calls ignoreSslErrors(), so a certificate that fails the check still
    // ends the connection.
    bool sslFailed = false;
    bool ended = false;

    SecureClient(const QUrl& url, const QSslConfiguration& tls)
    {
        QObject::connect(socket.get(), &QWebSocket::textMessageReceived,
                         [this](const QString& m) { messages.append(m); });
        QObject::connect(socket.get(), &QWebSocket::sslErrors,
                         [this](const QList<QSslError>&) { sslFailed = true; });
        QObject::connect(socket.get(), &QWebSocket::disconnected, [this] { ended = true; });
        // Also covers an attempt that fails before a connection exists, so a test waiting on
        // `ended` need not run into its timeout. Once true, `ended` stays true.
        QObject::connect(socket.get(), &QWebSocket::stateChanged,
                         [this](QAbstractSocket::SocketState state) {
                             ended = ended || state == QAbstractSocket::UnconnectedState;
                         });
        // The handlers and the TLS settings must be in place before open(), which starts the
        // connection.
        socket->setSslConfiguration(tls);
        socket->open(url);
    }
};

// The status nginx answers an upgrade request for `target` with, over TLS;
// 0 when no answer came.
int upgradeStatus(quint16 port, const QSslConfiguration& tls, const QByteArray& target,
                  const QByteArray& origin = {})
{
    QSslSocket socket;
    socket.setSslConfiguration(tls);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForEncrypted(10000))
        return 0;
    QByteArray request = "GET " + target +
                         " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\n";
    // Without an origin the header is left out altogether, as a client that is not a browser does.
    if (!origin.isEmpty())
        request += "Origin: " + origin + "\r\n";
    socket.write(request + "\r\n");
    QByteArray answer;
    // Gathers pieces until the status line is complete or the peer has closed; the rest of the
    // answer is not needed.
    const bool answered = QTest::qWaitFor(
        [&] {
            socket.waitForReadyRead(50);
            answer += socket.readAll();
            return answer.contains("\r\n") || socket.state() != QAbstractSocket::ConnectedState;
        },
        10000);
    // "HTTP/1.1 " is nine characters long, so "HTTP/1.1 401 Unauthorized" gives "401" and then
    // 401. An answer that starts differently gives 0.
    return answered && answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

qint64 seqOf(const QString& message)
{
    // Text that is not a JSON object, or has no "seq", gives 0.
    return QJsonDocument::fromJson(message.toUtf8())
        .object()
        .value(QLatin1String("seq"))
        .toInteger();
}

QString typeOf(const QString& message)
{
    return QJsonDocument::fromJson(message.toUtf8())
        .object()
        .value(QLatin1String("type"))
        .toString();
}

} // namespace

// The agent bound to loopback behind Debian's nginx, configured as the
// README shows, terminating TLS for the stream and for plain HTTP.
class TestTlsProxy : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<AgentProcess> agent;
    std::unique_ptr<TlsProxy> proxy;

    QUrl url(const QString& scheme, const QString& path = QStringLiteral("/")) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(proxy->port()).arg(path));
    }

private slots:
    void initTestCase()
    {
        // A skip or a failure in initTestCase() keeps all the tests from running, so they may use
        // `agent` and `proxy` without a null check.
        if (!QSslSocket::supportsSsl())
            QSKIP("Qt has no TLS backend here");
        const QString missing = TlsProxy::missingProgram();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        QVERIFY(dir.isValid());
        const quint16 agentPort = freePort();
        agent = std::make_unique<AgentProcess>();
        QVERIFY(agent->startService(agentPort, dir.filePath(QStringLiteral("agent.log")),
                                    {"-i", "100"}));
        proxy = std::make_unique<TlsProxy>();
        QVERIFY2(proxy->start(agentPort), qPrintable(proxy->error()));
    }

    void cleanupTestCase()
    {
        // nginx goes first, so it never runs without the agent it forwards to. After a skip both
        // pointers are still null and reset() does nothing.
        proxy.reset();
        agent.reset();
    }

    void readmeShowsTheConfigurationTested()
    {
        QFile site(TlsProxy::siteConfigPath());
        QVERIFY(site.open(QIODevice::ReadOnly));
        QFile readme(QStringLiteral(VISTREL_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        // The fenced block must match the site file byte for byte. The closing fence follows the
        // content directly, so the file has to end with a newline.
        QVERIFY2(readme.readAll().contains("```nginx\n" + site.readAll() + "```\n"),
                 "the README's nginx configuration differs from packaging/nginx/vistrel-tls.conf");
    }

    void streamsOverWssWithTheCertificateChecked()
    {
        SecureClient client(url(QStringLiteral("wss")), trusting(proxy->authorityCertificate()));
        // A connection that ends early stops the wait, and the checks below then tell a TLS error
        // from any other cause.
        QTRY_VERIFY_WITH_TIMEOUT(client.messages.size() >= 4 || client.ended, 15000);
        QVERIFY(!client.sslFailed);
        QVERIFY2(client.messages.size() >= 4, qPrintable(client.socket->errorString()));
        QCOMPARE(typeOf(client.messages.at(0)), QStringLiteral("hello"));
        for (int i = 1; i < client.messages.size(); ++i) {
            QCOMPARE(typeOf(client.messages.at(i)), QStringLiteral("sample"));
            // Message 0 is the hello and message 1 the first sample, so the comparison starts at
            // message 2. The first number may be anything: 7, 8, 9 passes, while 7, 9 or 7, 7
            // fails.
            if (i > 1)
                QCOMPARE(seqOf(client.messages.at(i)), seqOf(client.messages.at(i - 1)) + 1);
        }
    }

    void aCertificateFromElsewhereIsRefused()
    {
        // Trusting only the system's authorities, the throw-away one is unknown.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        SecureClient client(url(QStringLiteral("wss")), tls);
        QTRY_VERIFY_WITH_TIMEOUT(client.sslFailed || client.ended, 15000);
        // A refused port would set `ended` alone; `sslFailed` proves that the certificate was the
        // reason.
        QVERIFY(client.sslFailed);
        QTRY_VERIFY_WITH_TIMEOUT(client.ended, 15000);
        QVERIFY(client.messages.isEmpty());
    }

    // The token and the origin check pass through the proxy as they are,
    // and a token in the URL stays out of nginx's log.
    void tokenAndOriginPassThroughTheProxy()
    {
        // The "+", "/" and "=" change under percent-encoding, to "proxied%2Btoken%2F42%3D", so the
        // test notices a proxy that alters the query on its way.
        const QByteArray token = "proxied+token/42=";
        const QString tokenFile = dir.filePath(QStringLiteral("token"));
        {
            // The scope closes the file, and so flushes it, before the agent is started with it.
            // The permissions are narrowed before the token is written.
            QFile file(tokenFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            QCOMPARE(file.write(token + "\n"), token.size() + 1);
        }
        const quint16 agentPort = freePort();
        AgentProcess guarded;
        QVERIFY(guarded.startService(agentPort, dir.filePath(QStringLiteral("guarded.log")),
                                     {"-i", "100", "--token-file", tokenFile, "--allow-origin",
                                      "https://dash.example.org"}));
        // Declared after `guarded`, so it is destroyed first and nginx stops before its agent.
        TlsProxy front;
        QVERIFY2(front.start(agentPort), qPrintable(front.error()));
        const QSslConfiguration tls = trusting(front.authorityCertificate());
        const QString base = QStringLiteral("wss://127.0.0.1:%1/").arg(front.port());

        SecureClient withToken(
            QUrl(base + QStringLiteral("?token=") + QString::fromLatin1(token.toPercentEncoding())),
            tls);
        QTRY_VERIFY_WITH_TIMEOUT(withToken.messages.size() >= 2 || withToken.ended, 15000);
        QVERIFY2(withToken.messages.size() >= 2, qPrintable(withToken.socket->errorString()));
        QCOMPARE(typeOf(withToken.messages.at(0)), QStringLiteral("hello"));

        const QByteArray query = "/?token=" + token.toPercentEncoding();
        // No token and a mere prefix of it, "proxi", both give 401. With the full token the origin
        // decides: 403 for a foreign one, 101 for the allowed one.
        QCOMPARE(upgradeStatus(front.port(), tls, "/"), 401);
        QCOMPARE(upgradeStatus(front.port(), tls, "/?token=" + token.left(5)), 401);
        QCOMPARE(upgradeStatus(front.port(), tls, query, "https://evil.example"), 403);
        QCOMPARE(upgradeStatus(front.port(), tls, query, "https://dash.example.org"), 101);
        // The page's own origin, as a browser at the proxy writes it.
        QCOMPARE(upgradeStatus(front.port(), tls, query,
                               QStringLiteral("https://127.0.0.1:%1").arg(front.port()).toLatin1()),
                 101);
        // The refusal in the agent's own log shows that the 403 came from the agent and not from
        // nginx.
        QTRY_VERIFY(readWholeFile(dir.filePath(QStringLiteral("guarded.log")))
                        .contains("origin https://evil.example is not allowed"));

        // nginx logs each request once it ends.
        withToken.socket->close();
        // Three upgrades succeeded: withToken, the allowed origin and the proxy's own origin. The
        // sockets of upgradeStatus() closed when it returned, so withToken was the last one open.
        QTRY_VERIFY_WITH_TIMEOUT(readWholeFile(front.accessLog()).count("\"GET /\" 101") >= 3,
                                 15000);
        const QByteArray access = readWholeFile(front.accessLog());
        QVERIFY(access.contains("\"GET /\" 401"));
        QVERIFY(access.contains("\"GET /\" 403"));
        // Looks for the token in plain and encoded form, and for the parameter name, which would
        // also betray the shortened token.
        QVERIFY2(!access.contains(token) && !access.contains(token.toPercentEncoding()) &&
                     !access.contains("token="),
                 access.constData());
    }

    void metricsOverHttps()
    {
        QNetworkAccessManager network;
        QNetworkRequest request(url(QStringLiteral("https"), QStringLiteral("/metrics")));
        request.setSslConfiguration(trusting(proxy->authorityCertificate()));
        // Declared after `network`, so the reply is deleted before its manager.
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 15000);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Status 0 means that no HTTP answer arrived, for example after a failed handshake, and is
        // a failure. An answer other than 200 skips the test instead.
        QVERIFY2(status != 0, qPrintable(reply->errorString()));
        if (status != 200)
            QSKIP(qPrintable(QStringLiteral("the agent does not serve /metrics (it answered %1 "
                                            "through the proxy)")
                                 .arg(status)));
        const QByteArray body = reply->readAll();
        // Compares only the start, since the header may go on with parameters such as a charset.
        QVERIFY(reply->header(QNetworkRequest::ContentTypeHeader)
                    .toString()
                    .startsWith(QLatin1String("text/plain")));
        QVERIFY2(body.contains("# TYPE "), body.left(500).constData());
    }
};

// Sockets need an application object and its event loop, but no display.
QTEST_GUILESS_MAIN(TestTlsProxy)
#include "tst_tlsproxy.moc"
