/*
 * Runs a headless Chromium and drives it over the DevTools protocol. start() launches the process,
 * reads the WebSocket endpoint from its output and connects; openPage() then gives a session id
 * that call() and evaluate() use to address that page. Requests and answers are matched by id:
 * call() sends and runs the event loop until onMessage() has stored the answer, so all of this
 * needs a thread with an event loop. Messages without an id are kept as events. m_lastError tells
 * why the latest call failed.
 */
#include "headlesschromium.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <unistd.h>

namespace {

// Applies to each of the three waits in start() on its own: the process, the endpoint and the
// socket.
constexpr int kStartMs = 30000;

} // namespace

HeadlessChromium::HeadlessChromium()
{
    // Chromium prints its DevTools line on standard error; merging the channels brings it into
    // m_output along with the rest.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    connect(&m_process, &QProcess::readyRead, this, [this] { m_output += m_process.readAll(); });
}

HeadlessChromium::~HeadlessChromium()
{
    stop();
}

QString HeadlessChromium::findExecutable()
{
    for (const char* name : {"chromium", "chromium-browser"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

bool HeadlessChromium::start(QString* error)
{
    // error is written without a check for null here, so the caller must pass a string; openPage()
    // does accept null.
    const QString program = findExecutable();
    if (program.isEmpty() || !m_profile.isValid()) {
        *error = program.isEmpty() ? QStringLiteral("no chromium on PATH")
                                   : QStringLiteral("no temporary profile directory");
        return false;
    }
    // Port 0 lets Chromium pick a free debugging port, which is why the endpoint has to be read
    // from its output. The proxy and resolver rules keep it off the network, while loopback pages
    // still load, as Chromium does not send those through a proxy by default. The profile
    // directory is temporary, so no state carries over from an earlier run.
    QStringList arguments{
        QStringLiteral("--headless"),
        QStringLiteral("--disable-gpu"),
        QStringLiteral("--disable-quic"),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--disable-extensions"),
        QStringLiteral("--disable-dev-shm-usage"),
        QStringLiteral("--proxy-server=127.0.0.1:9"),
        QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"),
        QStringLiteral("--remote-debugging-address=127.0.0.1"),
        QStringLiteral("--remote-debugging-port=0"),
        QStringLiteral("--user-data-dir=") + m_profile.path(),
        QStringLiteral("about:blank"),
    };
    // Chromium refuses to run its sandbox as root; as anyone else it keeps it.
    if (::geteuid() == 0)
        arguments.prepend(QStringLiteral("--no-sandbox"));
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.start();
    if (!m_process.waitForStarted(kStartMs)) {
        *error = QStringLiteral("chromium did not start: ") + m_process.errorString();
        return false;
    }

    static const QRegularExpression listening(
        QStringLiteral(R"(DevTools listening on (ws://\S+))"));
    QString endpoint;
    // The line may arrive in pieces, so each check searches all the output so far. The wait also
    // ends when the process exits, which makes found true without an endpoint; hence both are
    // tested below.
    const bool found = QTest::qWaitFor(
        [&] {
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_output));
            if (match.hasMatch())
                endpoint = match.captured(1);
            return match.hasMatch() || m_process.state() == QProcess::NotRunning;
        },
        kStartMs);
    if (!found || endpoint.isEmpty()) {
        *error = QStringLiteral("chromium gave no DevTools endpoint: ") +
                 QString::fromUtf8(m_output.right(2000));
        return false;
    }

    m_socket = std::make_unique<QWebSocket>();
    // An answer arrives as one text message, so this is also the upper limit for a single result,
    // here 256 MiB.
    m_socket->setMaxAllowedIncomingMessageSize(256 * 1024 * 1024);
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, &HeadlessChromium::onMessage);
    m_socket->open(QUrl(endpoint));
    if (!QTest::qWaitFor([this] { return m_socket->state() == QAbstractSocket::ConnectedState; },
                         kStartMs)) {
        *error = QStringLiteral("could not connect to ") + endpoint + QStringLiteral(": ") +
                 m_socket->errorString();
        return false;
    }
    return true;
}

void HeadlessChromium::stop()
{
    // Asks the browser to close by itself first. This has to come before the socket is dropped, as
    // the request travels over it.
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        call(QString(), QStringLiteral("Browser.close"), {}, 5000);
    if (m_socket) {
        m_socket->abort();
        m_socket.reset();
    }
    // Each step is harsher than the last: 10 seconds to exit, 5 more after terminate(), then
    // kill(). With no socket and no running process nothing happens, so the destructor may call
    // stop() again.
    if (m_process.state() != QProcess::NotRunning) {
        if (!m_process.waitForFinished(10000)) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
}

// Creates a blank tab, attaches to it and sets its size. Each step needs the id from the one
// before and is skipped when that is empty, so on failure m_lastError still belongs to the call
// that failed.
QString HeadlessChromium::openPage(int width, int height, QString* error)
{
    const QJsonObject created = call(QString(), QStringLiteral("Target.createTarget"),
                                     {{QStringLiteral("url"), QStringLiteral("about:blank")}});
    const QString target = created.value(QStringLiteral("targetId")).toString();
    QString session;
    if (!target.isEmpty()) {
        // With flatten the page shares the browser's socket, and its messages are told apart by
        // their sessionId alone.
        session = call(QString(), QStringLiteral("Target.attachToTarget"),
                       {{QStringLiteral("targetId"), target}, {QStringLiteral("flatten"), true}})
                      .value(QStringLiteral("sessionId"))
                      .toString();
    }
    if (!session.isEmpty()) {
        call(session, QStringLiteral("Emulation.setDeviceMetricsOverride"),
             {{QStringLiteral("width"), width},
              {QStringLiteral("height"), height},
              {QStringLiteral("deviceScaleFactor"), 1},
              {QStringLiteral("mobile"), false}});
    }
    if (session.isEmpty() && error)
        *error = m_lastError;
    return session;
}

// An empty object means either a failure or a command that returns no data, so m_lastError has to
// be checked to tell them apart. It is cleared at the start and is empty after a success.
QJsonObject HeadlessChromium::call(const QString& session, const QString& method,
                                   const QJsonObject& params, int timeoutMs)
{
    m_lastError.clear();
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        m_lastError = QStringLiteral("not connected");
        return {};
    }
    // Each request gets a new id, so answers may come in any order, and events may arrive in
    // between.
    const int id = m_nextId++;
    QJsonObject message{{QStringLiteral("id"), id},
                        {QStringLiteral("method"), method},
                        {QStringLiteral("params"), params}};
    // Without a session id the command goes to the browser itself, as for Target.createTarget or
    // Browser.close.
    if (!session.isEmpty())
        message.insert(QStringLiteral("sessionId"), session);
    m_socket->sendTextMessage(
        QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    // A lost connection ends the wait early. The wait then counts as successful, so the answer is
    // looked up once more below.
    const auto answeredOrGone = [&] {
        return m_answers.contains(id) || m_socket->state() != QAbstractSocket::ConnectedState;
    };
    if (!QTest::qWaitFor(answeredOrGone, timeoutMs) || !m_answers.contains(id)) {
        m_lastError = method + QStringLiteral(": no answer in time");
        return {};
    }
    // take() also removes the answer, so the map does not keep results that have been handed out.
    const QJsonObject answer = m_answers.take(id);
    if (answer.contains(QStringLiteral("error"))) {
        m_lastError =
            method + QStringLiteral(": ") +
            QString::fromUtf8(QJsonDocument(answer.value(QStringLiteral("error")).toObject())
                                  .toJson(QJsonDocument::Compact));
        return {};
    }
    return answer.value(QStringLiteral("result")).toObject();
}

QJsonValue HeadlessChromium::evaluate(const QString& session, const QString& expression)
{
    // returnByValue asks for the value itself as JSON instead of a handle to an object in the
    // page. awaitPromise makes a promise wait for its outcome, within the time limit of call().
    const QJsonObject result = call(session, QStringLiteral("Runtime.evaluate"),
                                    {{QStringLiteral("expression"), expression},
                                     {QStringLiteral("returnByValue"), true},
                                     {QStringLiteral("awaitPromise"), true}});
    if (result.isEmpty() || result.contains(QStringLiteral("exceptionDetails"))) {
        // Empty here means that the call itself worked and the expression threw, so the exception
        // becomes the error. A message already set by call() is kept.
        if (m_lastError.isEmpty())
            m_lastError = QString::fromUtf8(
                QJsonDocument(result.value(QStringLiteral("exceptionDetails")).toObject())
                    .toJson(QJsonDocument::Compact));
        return QJsonValue(QJsonValue::Undefined);
    }
    // For "1 + 1" the inner object holds the value 2. An expression that yields undefined has no
    // value member and also returns Undefined, but with m_lastError empty.
    return result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

void HeadlessChromium::onMessage(const QString& text)
{
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    // Only answers carry an id. They are stored under it for the waiting call(); everything else
    // is an event, kept in order of arrival with its session.
    if (message.contains(QStringLiteral("id"))) {
        m_answers.insert(message.value(QStringLiteral("id")).toInt(), message);
        return;
    }
    m_events.append({message.value(QStringLiteral("sessionId")).toString(),
                     message.value(QStringLiteral("method")).toString(),
                     message.value(QStringLiteral("params")).toObject()});
}
