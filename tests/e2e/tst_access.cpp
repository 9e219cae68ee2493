/*
 * Runs real agent processes and checks over raw TCP sockets which requests they answer and which
 * they refuse, by origin and by token. initTestCase() starts four agents, one for each combination
 * of the two options, and the tests share them through a map keyed by configuration name. The
 * table-driven tests build the request text by hand, send it with answerTo() or headOf(), and
 * compare the bytes that come back. The slots must keep their order: the log test reads what the
 * agents wrote while serving the requests before it. Tests that need other options or a bad token
 * file start an agent of their own.
 */
#include "agentprocess.h"
#include "freeport.h"

#include <QFile>
#include <QMap>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

namespace {

// What every answer of the agent carries after its own fields, the Date
// field's value, which changes every second, as "DATE".
const QByteArray kCommonFields = "Cache-Control: no-store\r\nX-Content-Type-Options: "
                                 "nosniff\r\nDate: DATE\r\nServer: Telmora Vistrel\r\n\r\n";

// Makes answers comparable byte for byte with kCommonFields. It takes several answers in one array
// too, and expects each Date line to be complete, since the value's end is found by its '\r'.
QByteArray withoutDate(QByteArray answers)
{
    // The pattern is 8 bytes long, so the value starts at at + 8 and runs to the next '\r'. For a
    // one-byte value at position 0 that '\r' is at 9 and the length is 9 - 0 - 8 = 1. Searching
    // again from at + 2 steps past the match just handled, or the loop would not end.
    for (qsizetype at = answers.indexOf("\r\nDate: "); at >= 0;
         at = answers.indexOf("\r\nDate: ", at + 2))
        answers.replace(at + 8, answers.indexOf('\r', at + 2) - at - 8, "DATE");
    return answers;
}

// Has characters that a URL must encode, so the query form is decoded.
const QByteArray kToken = "Zm9v+YmFy/YmF6=vistrel-test";
// As long as kToken, one byte different.
const QByteArray kWrongToken = "Zm9v+YmFy/YmF6=vistrel-tesT";
// On the list given to the "origins" and "both" agents; kForeign is on none.
const QByteArray kAllowed = "https://dash.example.org";
const QByteArray kForeign = "https://evil.example";

struct Answer
{
    int status = 0;   // 0 when none came
    QByteArray bytes; // all that came before the agent closed, or the first line
};

// The agent's answer to one request: for a refusal, everything up to the
// end of the connection; otherwise its first line.
Answer answerTo(quint16 port, const QByteArray& request)
{
    // A new connection for each call, so no answer can be mixed with that of an earlier request.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    Answer answer;
    if (!socket.waitForConnected(5000))
        return answer;
    socket.write(request);
    // The condition is tried again until it holds or 10 seconds pass. Each try waits up to 50 ms
    // for data and adds it to what came before, as an answer may arrive in pieces.
    const bool answered = QTest::qWaitFor(
        [&] {
            socket.waitForReadyRead(50);
            answer.bytes += socket.readAll();
            // Looked at only after readAll(), so bytes that arrive together with the close are
            // kept.
            if (socket.state() != QAbstractSocket::ConnectedState)
                return true;
            // A refusal is read until the agent closes, so that the caller can compare all of it
            // and notice anything sent after it. A half-received status line does not end the wait
            // early, because it has no line end yet. Other answers stop at the first line, since a
            // stream may go on without end.
            const bool refused =
                answer.bytes.startsWith("HTTP/1.1 401") || answer.bytes.startsWith("HTTP/1.1 403");
            return !refused && answer.bytes.contains("\r\n");
        },
        10000);
    // "HTTP/1.1 " is 9 bytes, so "HTTP/1.1 403 Forbidden" gives 403. After a timeout the status
    // stays 0 even if bytes came: a refusal that does not close the connection within 10 seconds
    // therefore fails the status comparison.
    if (answered && answer.bytes.startsWith("HTTP/1.1 "))
        answer.status = answer.bytes.mid(9, 3).toInt();
    return answer;
}

// The head of the agent's answer to one request, up to its blank line or
// the end of the connection.
QByteArray headOf(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray bytes;
    // Whether it came shows in what came.
    (void)QTest::qWaitFor(
        [&] {
            // Works as in answerTo(), but ends at the blank line after the fields, whatever the
            // status is.
            socket.waitForReadyRead(50);
            bytes += socket.readAll();
            return bytes.contains("\r\n\r\n") || socket.state() != QAbstractSocket::ConnectedState;
        },
        10000);
    return bytes.left(bytes.indexOf("\r\n\r\n") + 4);
}

enum class Kind
{
    Handshake, // an upgrade to the WebSocket stream
    Http,      // a plain GET
};

// Writes the request out by hand, so the target goes on the wire exactly as given and must already
// be percent-encoded. An empty origin or authorization leaves its field out altogether rather than
// sending it empty.
QByteArray requestFor(Kind kind, quint16 port, const QByteArray& target, const QByteArray& origin,
                      const QByteArray& authorization)
{
    QByteArray request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    if (kind == Kind::Handshake)
        request += "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (!origin.isEmpty())
        request += "Origin: " + origin + "\r\n";
    if (!authorization.isEmpty())
        request += "Authorization: " + authorization + "\r\n";
    return request + "\r\n";
}

// A running agent with what a test needs to reach it: the port to connect to and the path of the
// log to read.
struct Agent
{
    AgentProcess process;
    quint16 port = 0;
    QString log;
};

} // namespace

// Lets a Kind be stored in a test table column and fetched with QFETCH. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Kind)

// Who may read, against running agents with each combination of the options.
class TestAccess : public QObject
{
    Q_OBJECT

private:
    // Holds the token files and logs, and is removed with its content when the test object goes.
    // It is declared before agents, so it is destroyed after them.
    QTemporaryDir dir;
    QString tokenFile;
    // Keyed by configuration: "open", "origins", "token" and "both". Tests take a shared pointer
    // from it and so talk to the same process, not to a copy.
    QMap<QString, std::shared_ptr<Agent>> agents;

    // Returns true only if each step worked. The file is closed before chmod so that buffered
    // content is written out first, and the mode is set by chmod because one given at creation
    // would be cut down by the umask, while the tests need exactly 0640 or 0644.
    bool writeFile(const QString& path, const QByteArray& content, mode_t mode)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() &&
               (file.close(), ::chmod(QFile::encodeName(path).constData(), mode) == 0);
    }

private slots:
    // Qt Test calls this before the other tests and skips them if it fails, so they can count on
    // four started agents.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        tokenFile = dir.filePath(QStringLiteral("token"));
        // The blanks around the token and the second line are there on purpose: the requests with
        // plain kToken are let in only if the agent trims the first line and ignores the rest.
        QVERIFY(writeFile(tokenFile, "  " + kToken + " \nnot the token\n", 0600));
        const QStringList origins = {"--allow-origin", QString::fromLatin1(kAllowed),
                                     "--allow-origin", "http://localhost:3000"};
        const QStringList token = {"--token-file", tokenFile};
        const QMap<QString, QStringList> configurations = {
            {"open", {}}, {"origins", origins}, {"token", token}, {"both", origins + token}};
        for (auto it = configurations.cbegin(); it != configurations.cend(); ++it) {
            auto agent = std::make_shared<Agent>();
            agent->port = freePort();
            agent->log = dir.filePath(it.key() + QStringLiteral(".log"));
            // The log test waits for debug lines, hence --verbose for all four agents.
            QVERIFY(agent->process.startService(
                agent->port, agent->log, it.value() + QStringList{"--verbose", "-i", "100"}));
            agents.insert(it.key(), agent);
        }
    }

    // Gives up the map's agents while the directory with their logs still exists.
    void cleanupTestCase() { agents.clear(); }

    // Makes a row for each of 4 configurations, 2 kinds and 19 cases, 152 in all, and works out
    // the expected status from the two flags of the case.
    void requests_data()
    {
        QTest::addColumn<QString>("configuration");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("origin"); // "own": the agent's own http://host:port
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("status");

        const QByteArray bearer = "Bearer " + kToken;
        // Encoding turns '+', '/' and '=' into %2B, %2F and %3D. The '-' and the letters stay as
        // they are.
        const QByteArray query = "/?token=" + kToken.toPercentEncoding();
        // Gives "/?token=guess0&token=guess1" and so on up to guess199. The case below appends the
        // right token after them, with query.mid(2) dropping the second "/?".
        QByteArray manyGuesses = "/?";
        for (int i = 0; i < 200; ++i)
            manyGuesses += "token=guess" + QByteArray::number(i) + "&";
        manyGuesses.chop(1);
        struct Case
        {
            const char* name;
            QByteArray target, origin, authorization;
            bool foreign;  // an Origin not on the list
            bool hasToken; // the right token, in one form or the other
        };
        // hasToken says whether the token check should pass, not whether the right token occurs
        // somewhere: requests that carry it beside a second one have false. "own" stands in for an
        // origin that depends on the port, which differs from agent to agent.
        const QList<Case> cases = {
            {"no origin, no token", "/", "", "", false, false},
            {"no origin, token in header", "/", "", bearer, false, true},
            {"no origin, token in query", query, "", "", false, true},
            {"no origin, wrong token of the same length in header", "/", "",
             "Bearer " + kWrongToken, false, false},
            {"no origin, wrong token of the same length in query",
             "/?token=" + kWrongToken.toPercentEncoding(), "", "", false, false},
            {"allowed origin, no token", "/", kAllowed, "", false, false},
            {"allowed origin, token in query", query, kAllowed, "", false, true},
            {"allowed origin, token in header", "/", kAllowed, bearer, false, true},
            {"foreign origin, no token", "/", kForeign, "", true, false},
            {"foreign origin, token in query", query, kForeign, "", true, true},
            {"foreign origin, token in header", "/", kForeign, bearer, true, true},
            {"own origin, no token", "/", "own", "", false, false},
            {"own origin, token in query", query, "own", "", false, true},
            {"own origin, wrong token in query", "/?token=" + kWrongToken.toPercentEncoding(),
             "own", "", false, false},
            // One token a request: a second, right or wrong, refuses it.
            {"no origin, token in header and in query", query, "", bearer, false, false},
            {"no origin, wrong token in header, right in query", query, "", "Bearer x", false,
             false},
            {"no origin, two tokens in query", query + "&token=x", "", "", false, false},
            {"no origin, 200 guesses and the token in query", manyGuesses + "&" + query.mid(2), "",
             "", false, false},
            {"no origin, other credentials beside the token in query", query, "", "Basic dTpw",
             false, true},
        };
        for (const QString configuration : {"open", "origins", "token", "both"}) {
            const bool checksOrigin = configuration == "origins" || configuration == "both";
            const bool needsToken = configuration == "token" || configuration == "both";
            for (const Kind kind : {Kind::Handshake, Kind::Http}) {
                for (const Case& c : cases) {
                    // The order of the checks matters. In "both", a foreign origin gets 403 with
                    // the right token and without one, so the origin is judged first. In "open"
                    // neither flag counts, and even a wrong token gets 101 or 200.
                    int status = kind == Kind::Handshake ? 101 : 200;
                    if (checksOrigin && c.foreign)
                        status = 403;
                    else if (needsToken && !c.hasToken)
                        status = 401;
                    const QString name =
                        QStringLiteral("%1, %2: %3")
                            .arg(configuration, kind == Kind::Handshake ? "handshake" : "http",
                                 QLatin1String(c.name));
                    // A plain GET goes to the metrics: "/" becomes "/metrics" and "/?token=x"
                    // becomes "/metrics?token=x". A handshake keeps the target as it is.
                    QTest::newRow(qPrintable(name))
                        << configuration << kind
                        << (kind == Kind::Http ? "/metrics" + c.target.mid(1) : c.target)
                        << c.origin << c.authorization << status;
                }
            }
        }
    }

    void requests()
    {
        QFETCH(QString, configuration);
        QFETCH(Kind, kind);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, origin);
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        const std::shared_ptr<Agent> agent = agents.value(configuration);
        QVERIFY(agent && agent->process.isRunning());
        // Must come before refusedLine is built and the request is made, as both use the real
        // origin.
        if (origin == "own")
            origin = "http://127.0.0.1:" + QByteArray::number(agent->port);

        const QByteArray refusedLine = "origin " + origin + " is not allowed";
        // Rows share an agent and its log, which already holds the refusals of earlier rows, so
        // the line is counted before the request and must appear exactly once more after it. The
        // log is written by another process, so the later count is retried. As each such row waits
        // for its own line, the next one starts from a settled count.
        const qsizetype refusedBefore = readWholeFile(agent->log).count(refusedLine);
        const Answer answer =
            answerTo(agent->port, requestFor(kind, agent->port, target, origin, authorization));
        QCOMPARE(answer.status, status);
        // A refusal says no more than its status, the same for a missing and
        // a wrong token, and is all the client gets before the end.
        if (status == 401)
            QCOMPARE(withoutDate(answer.bytes),
                     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer\r\nContent-Length: "
                     "0\r\nConnection: close\r\n" +
                         kCommonFields);
        if (status == 403)
            QCOMPARE(withoutDate(answer.bytes),
                     "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n" +
                         kCommonFields);
        if (status == 403) {
            // One line in the log names the origin.
            QTRY_COMPARE(readWholeFile(agent->log).count(refusedLine), refusedBefore + 1);
        }
    }

    // On a connection kept open, every request is checked on its own: one
    // with the token is answered, the next without it is refused.
    void everyRequestOfAConnectionIsChecked()
    {
        const std::shared_ptr<Agent> agent = agents.value("token");
        QVERIFY(agent && agent->process.isRunning());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, agent->port);
        QVERIFY(socket.waitForConnected(5000));
        const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(agent->port) + "\r\n";
        // Both requests go out in one write, so the second is already waiting when the first is
        // answered. Neither asks to close, and HTTP/1.1 keeps the connection open by default.
        socket.write("GET /metrics HTTP/1.1\r\n" + host + "Authorization: Bearer " + kToken +
                     "\r\n\r\nGET /metrics HTTP/1.1\r\n" + host + "\r\n");
        QByteArray answers;
        // The refusal of the second request is what closes the connection and ends this wait.
        QVERIFY(QTest::qWaitFor(
            [&] {
                socket.waitForReadyRead(50);
                answers += socket.readAll();
                return socket.state() != QAbstractSocket::ConnectedState;
            },
            10000));
        QVERIFY2(answers.startsWith("HTTP/1.1 200 OK\r\n"), answers.left(200).constData());
        // endsWith also shows that nothing follows the refusal, and the count below that there
        // were two answers and no more.
        QVERIFY2(withoutDate(answers).endsWith(
                     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer\r\n"
                     "Content-Length: 0\r\nConnection: close\r\n" +
                     kCommonFields),
                 answers.right(200).constData());
        QCOMPARE(answers.count("HTTP/1.1 "), 2);
    }

    // After every request above, with --verbose: the log holds no token,
    // right or wrong, in any form.
    void theTokenIsNeverLogged()
    {
        for (auto it = agents.cbegin(); it != agents.cend(); ++it) {
            // With debug lines of the samples sent meanwhile: a tick takes
            // one while a client streams.
            QTcpSocket streaming;
            streaming.connectToHost(QHostAddress::LocalHost, it.value()->port);
            QVERIFY(streaming.waitForConnected(5000));
            // Each of the four agents accepts this handshake, as it has no origin and those
            // without the token option ignore the header. The event loop run by QTRY_VERIFY sends
            // it and waits for the log line.
            streaming.write(
                requestFor(Kind::Handshake, it.value()->port, "/", {}, "Bearer " + kToken));
            QTRY_VERIFY(readWholeFile(it.value()->log).contains(" collected in "));
            streaming.abort();
            // Read again after the sample's line was seen, so that line is searched too.
            const QByteArray log = readWholeFile(it.value()->log);
            // "vistrel-test" is the end of kToken and has no character that gets encoded, so it
            // also finds a token logged only in part.
            for (const QByteArray& secret :
                 {kToken, kToken.toPercentEncoding(), kWrongToken, kWrongToken.toPercentEncoding(),
                  QByteArray("vistrel-test")})
                QVERIFY2(!log.contains(secret), qPrintable(it.key() + ": " + secret));
        }
        // The first two lines show the options as the agent took them, with origins in the order
        // given. The last comes from refusals in requests(), since the handshake above carries the
        // right token; this test thus depends on running after it.
        const QByteArray both = readWholeFile(agents.value("both")->log);
        QVERIFY(both.contains("INFO: Clients must present the token\n"));
        QVERIFY(both.contains("INFO: Browser pages may read from https://dash.example.org, "
                              "http://localhost:3000 and from the agent itself only\n"));
        QVERIFY(both.contains(": no valid token\n"));
    }

    // Requests at the edges of HTTP, against the real agent.
    void httpCorners_data()
    {
        QTest::addColumn<QString>("configuration");
        QTest::addColumn<QByteArray>("request"); // %PORT% is the agent's port
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QByteArrayList>("fields"); // ones the head must carry
        QTest::addColumn<QByteArrayList>("absent"); // names it must not

        const QByteArray host = "Host: 127.0.0.1:%PORT%\r\n";
        const QByteArray upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                   "Sec-WebSocket-Version: 13\r\n";
        const QByteArray ok = "HTTP/1.1 200 OK";
        const QByteArray bad = "HTTP/1.1 400 Bad Request";
        const QByteArrayList none;
        const QByteArrayList pageFields = {"X-Frame-Options: DENY", "Referrer-Policy: no-referrer",
                                           "X-Content-Type-Options: nosniff"};
        // In lower case, because httpCorners() lowers the head before it looks for them.
        const QByteArrayList pageOnly = {"content-security-policy", "x-frame-options",
                                         "referrer-policy"};

        QTest::newRow("the page's fields")
            << QString("open") << "GET / HTTP/1.1\r\n" + host + "\r\n"
            << ok << pageFields << none;
        QTest::newRow("the page's fields, HEAD")
            << QString("open") << "HEAD /?x=1 HTTP/1.1\r\n" + host + "\r\n"
            << ok << pageFields << none;
        QTest::newRow("none of them on the metrics")
            << QString("open") << "GET /metrics HTTP/1.1\r\n" + host + "\r\n"
            << ok << QByteArrayList{"X-Content-Type-Options: nosniff"} << pageOnly;
        QTest::newRow("absolute form")
            << QString("open") << "GET http://127.0.0.1:%PORT%/metrics HTTP/1.1\r\n" + host + "\r\n"
            << ok << QByteArrayList{"Content-Type: text/plain; version=0.0.4; charset=utf-8"}
            << none;
        // A bare literal streamed into a row becomes a QString. The status line is wrapped in
        // QByteArray to match the type of its column.
        QTest::newRow("absolute form, upgrade")
            << QString("open")
            << "GET http://127.0.0.1:%PORT%/ HTTP/1.1\r\n" + host + upgrade + "\r\n"
            << QByteArray("HTTP/1.1 101 Switching Protocols") << none << none;
        // The authority asked for is the agent's own, whatever the Host says.
        QTest::newRow("absolute form names the own origin")
            << QString("origins")
            << QByteArray("GET http://127.0.0.1:%PORT%/metrics HTTP/1.1\r\nHost: other.example\r\n"
                          "Origin: http://127.0.0.1:%PORT%\r\n\r\n")
            << ok << none << none;
        // The mirror of the row before: here Host matches the Origin but the target does not, and
        // the target decides.
        QTest::newRow("absolute form names another origin")
            << QString("origins")
            << "GET http://other.example/metrics HTTP/1.1\r\n" + host +
                   "Origin: http://127.0.0.1:%PORT%\r\n\r\n"
            << QByteArray("HTTP/1.1 403 Forbidden") << none << none;
        QTest::newRow("an empty line first")
            << QString("open") << "\r\nGET /metrics HTTP/1.1\r\n" + host + "\r\n"
            << ok << none << none;
        // Together with the row above this sets the bounds tested: one empty line is skipped,
        // three are an error.
        QTest::newRow("three empty lines first")
            << QString("open") << "\r\n\r\n\r\nGET /metrics HTTP/1.1\r\n" + host + "\r\n"
            << bad << none << none;
        QTest::newRow("two Content-Length values")
            << QString("open")
            << "GET /metrics HTTP/1.1\r\n" + host +
                   "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab"
            << bad << none << none;
        QTest::newRow("a control byte in a field value")
            << QString("open")
            << "GET /metrics HTTP/1.1\r\n" + host + "User-Agent: a\x1b[2Jb\r\n\r\n"
            << bad << none << none;
        const QByteArrayList allow = {"Allow: GET, HEAD"};
        QTest::newRow("405 of a plain request")
            << QString("open") << "POST /metrics HTTP/1.1\r\n" + host + "\r\n"
            << QByteArray("HTTP/1.1 405 Method Not Allowed") << allow << none;
        QTest::newRow("405 of an upgrade")
            << QString("open") << "POST / HTTP/1.1\r\n" + host + upgrade + "\r\n"
            << QByteArray("HTTP/1.1 405 Method Not Allowed") << allow << none;
        // Wrong in method and version at once; the expected answer is the one for the method.
        QTest::newRow("405 of another version")
            << QString("open") << "DELETE / HTTP/2.0\r\n" + host + "\r\n"
            << QByteArray("HTTP/1.1 405 Method Not Allowed") << allow << none;
    }

    void httpCorners()
    {
        QFETCH(QString, configuration);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        QFETCH(QByteArrayList, fields);
        QFETCH(QByteArrayList, absent);
        const std::shared_ptr<Agent> agent = agents.value(configuration);
        QVERIFY(agent && agent->process.isRunning());
        // Replaces each %PORT%, in the target, Host and Origin alike.
        const QByteArray head =
            headOf(agent->port, request.replace("%PORT%", QByteArray::number(agent->port)));
        QCOMPARE(head.left(head.indexOf("\r\n")), statusLine);
        // Splitting at '\n' leaves the '\r' on each line, so a field matches only as a whole line,
        // with the same case and no text after it.
        const QList<QByteArray> lines = head.split('\n');
        for (const QByteArray& field : fields)
            QVERIFY2(lines.contains(field + '\r'), head.constData());
        // The newline before and the colon after tie the match to a field's name, so the same word
        // inside a value does not count.
        for (const QByteArray& name : absent)
            QVERIFY2(!head.toLower().contains("\n" + name + ":"), head.constData());
        // The hash of the script is left out of the comparison, so a change to the page's script
        // does not break the test; the directives around it are fixed.
        if (head.contains("Content-Security-Policy: ")) {
            QVERIFY(head.contains("\r\nContent-Security-Policy: default-src 'none'; script-src "
                                  "'sha256-"));
            QVERIFY(head.contains("; connect-src 'self'; img-src data:; base-uri 'none'; "
                                  "form-action 'none'; frame-ancestors 'none'\r\n"));
        }
    }

    // The longest token a token file may hold, of bytes that all take three
    // in a URL, lets in a request in either form, and only one.
    void theLongestTokenWorks()
    {
        // 512 rounds of four bytes give exactly 2048, and truncate() matters only if the pattern
        // gets a length that does not divide it. Encoded, the token takes 3 * 2048 = 6144 bytes of
        // the request line.
        QByteArray longest;
        while (longest.size() < 2048)
            longest += "+/=&";
        longest.truncate(2048);
        const QString path = dir.filePath(QStringLiteral("longest"));
        // The line end does not count towards the limit of 2048.
        QVERIFY(writeFile(path, longest + "\n", 0600));
        Agent agent;
        agent.port = freePort();
        agent.log = dir.filePath(QStringLiteral("longest.log"));
        QVERIFY(agent.process.startService(agent.port, agent.log,
                                           {"--token-file", path, "--allow-origin", kAllowed}));
        const QByteArray query = "/?token=" + longest.toPercentEncoding();
        const QByteArray bearer = "Bearer " + longest;
        QCOMPARE(answerTo(agent.port, requestFor(Kind::Handshake, agent.port, query, kAllowed, {}))
                     .status,
                 101);
        QCOMPARE(
            answerTo(agent.port, requestFor(Kind::Http, agent.port, "/metrics", {}, bearer)).status,
            200);
        QCOMPARE(answerTo(agent.port, requestFor(Kind::Http, agent.port, query, {}, {})).status,
                 200);
        // The right token in the query does not help when the header brings a second one.
        QCOMPARE(
            answerTo(agent.port, requestFor(Kind::Http, agent.port, query, {}, "Bearer x")).status,
            401);
        // The first 2047 of the 2048 bytes: a token that merely begins like the right one is
        // refused.
        QCOMPARE(answerTo(agent.port,
                          requestFor(Kind::Http, agent.port, "/metrics", {}, bearer.chopped(1)))
                     .status,
                 401);
    }

    void unusableTokenFilesAndOriginsExitWithOne_data()
    {
        QTest::addColumn<QByteArray>("content"); // no file when null
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("error"); // %1 is the file's path

        const QString others = QStringLiteral(
            "vistrel: --token-file %1 is readable by other users; make it readable by its owner "
            "only (chmod 600)\n");
        QTest::newRow("missing") << QByteArray() << 0 << QStringList()
                                 << "vistrel: --token-file %1 cannot be read: no such file\n";
        // QByteArray("") is empty but not null, so this row does write a file, unlike the one
        // above, whose mode goes unused.
        QTest::newRow("empty") << QByteArray("") << 0600 << QStringList()
                               << "vistrel: --token-file %1 holds no token on its first line\n";
        QTest::newRow("blank first line")
            << QByteArray(" \t\ntoken\n") << 0600 << QStringList()
            << "vistrel: --token-file %1 holds no token on its first line\n";
        QTest::newRow("group readable") << QByteArray("token\n") << 0640 << QStringList() << others;
        QTest::newRow("world readable") << QByteArray("token\n") << 0644 << QStringList() << others;
        const QString tooLong = QStringLiteral(
            "vistrel: --token-file %1 holds a token longer than 2048 bytes, more than a request "
            "can carry\n");
        // 2049 is the first length over the limit; theLongestTokenWorks() covers 2048.
        QTest::newRow("a token a byte too long") << QByteArray(2049, 't') + "\n"
                                                 << 0600 << QStringList() << tooLong;
        QTest::newRow("a token of 4 KiB")
            << QByteArray(4096, 't') << 0600 << QStringList() << tooLong;
        QTest::newRow("a control character in the token")
            << QByteArray("to\x1bken\n") << 0600 << QStringList()
            << "vistrel: --token-file %1 holds a token with a control character, which no request "
               "field can carry\n";
        // The token file is a good one here, so that the origin is the only reason to exit.
        QTest::newRow("bad origin")
            << QByteArray("token\n") << 0600 << QStringList{"--allow-origin", "dash.example.org"}
            << "vistrel: invalid --allow-origin: dash.example.org (expected "
               "scheme://host[:port], as a browser writes it)\n";
    }

    void unusableTokenFilesAndOriginsExitWithOne()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(QStringList, extra);
        QFETCH(QString, error);
        // A new directory for each row, so that the "missing" row cannot find a file left by
        // another.
        QTemporaryDir files;
        QVERIFY(files.isValid());
        const QString path = files.filePath(QStringLiteral("token"));
        if (!content.isNull())
            QVERIFY(writeFile(path, content, mode_t(mode)));

        const AgentRun run = runAgent(
            QStringList{"-c", "-n", "1", "-p", QString::number(freePort()), "--token-file", path} +
            extra);
        QVERIFY(run.finished);
        QCOMPARE(run.status, 1); // exited normally, with 1
        // The whole error output is compared, so the message must be the only one. arg() is called
        // only where there is a %1 to fill, as Qt warns about a missing one.
        QCOMPARE(QString::fromLocal8Bit(run.err),
                 error.contains(QLatin1String("%1")) ? error.arg(path) : error);
        QCOMPARE(run.out, QByteArray());
    }
};

// The tests need an event loop for their sockets but no display, so the main function creates a
// QCoreApplication.
QTEST_GUILESS_MAIN(TestAccess)
#include "tst_access.moc"
