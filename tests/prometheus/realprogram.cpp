/*
 * Runs real programs for the tests and talks to them. ChildProcess starts and stops one program,
 * JsonAgent gathers the JSON lines an agent prints, and PrometheusServer runs a server on a free
 * loopback port, with its configuration and data in its own directory. Samples and replies are
 * awaited with QTest::qWaitFor(), which keeps events running, as network replies need. A started
 * process may not answer yet, so callers have to allow for that before they query it.
 */
#include "realprogram.h"

#include "freeport.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

ChildProcess::~ChildProcess()
{
    stop();
}

bool ChildProcess::start(const QString& program, const QStringList& arguments)
{
    process.setProgram(program);
    process.setArguments(arguments);
    // With the null device as input, a program that reads it meets the end at once instead of
    // waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    return process.waitForStarted(10000);
}

QByteArray ChildProcess::stop()
{
    if (process.state() != QProcess::NotRunning) {
        // The program gets 5 seconds to end by itself before it is killed, so this can block for
        // about 10.
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    return process.readAllStandardError();
}

bool JsonAgent::start(quint16 port, int intervalMs, const QStringList& extra)
{
    agent.keepStandardOutput();
    return agent.start(QStringList{QStringLiteral("--console"), QStringLiteral("--json"),
                                   QStringLiteral("-b"), QStringLiteral("127.0.0.1"),
                                   QStringLiteral("-p"), QString::number(port),
                                   QStringLiteral("-i"), QString::number(intervalMs)} +
                       extra);
}

void JsonAgent::readOutput()
{
    // A read may end inside a line, so the rest waits in partial: from {"a":1}\n{"b the first
    // object is parsed and {"b stays for the next call.
    partial += agent.standardOutput();
    qsizetype end;
    while ((end = partial.indexOf('\n')) >= 0) {
        const QJsonObject object = QJsonDocument::fromJson(partial.left(end)).object();
        // The newline goes too; left in, it would be found at 0 with nothing to remove, and the
        // loop would not end.
        partial.remove(0, end + 1);
        if (object.value(QLatin1String("type")) == QLatin1String("hello"))
            hello = object;
        else if (object.value(QLatin1String("type")) == QLatin1String("sample"))
            samples.insert(quint64(object.value(QLatin1String("seq")).toInteger()), object);
    }
}

bool JsonAgent::waitForSample(quint64 seq)
{
    return QTest::qWaitFor(
        [&] {
            readOutput();
            return samples.contains(seq);
        },
        10000);
}

std::optional<QByteArray> httpGet(const QString& url, int timeoutMs)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
    // HTTP error statuses set error() as well, so a 404 gives no value rather than its body.
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, timeoutMs) ||
        reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    return reply->readAll();
}

QString findProgram(const QString& name)
{
    return QStandardPaths::findExecutable(name);
}

bool PrometheusServer::start(const QString& program, const QStringList& targets,
                             const QString& interval, const QByteArray& extraJobs)
{
    if (!dir.isValid())
        return false;
    QStringList quoted;
    for (const QString& target : targets)
        quoted.append(u'\'' + target + u'\'');
    // Chosen before the configuration is written, since {self} in extraJobs becomes this address.
    listenPort = freePort();
    QByteArray jobs = extraJobs;
    jobs.replace("{self}", QByteArray("127.0.0.1:") + QByteArray::number(listenPort));
    QFile config(dir.filePath(QStringLiteral("prometheus.yml")));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    // extraJobs follows as raw YAML after the last job, so its entries have to be list items at
    // the two-space indent used under scrape_configs.
    config.write(QStringLiteral("global:\n"
                                "  scrape_interval: %1\n"
                                "  evaluation_interval: %1\n"
                                "scrape_configs:\n"
                                "  - job_name: %3\n"
                                "    static_configs:\n"
                                "      - targets: [%2]\n")
                     .arg(interval, quoted.join(u", "), jobName)
                     .toUtf8() +
                 jobs);
    // Closing flushes the text, so the server finds the whole file when it starts.
    config.close();
    return process.start(program,
                         {QStringLiteral("--config.file=") + config.fileName(),
                          QStringLiteral("--storage.tsdb.path=") + dir.filePath("data"),
                          QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(listenPort),
                          QStringLiteral("--log.level=warn")});
}

QJsonObject PrometheusServer::answer(const QString& expression, std::optional<double> at) const
{
    // Encoded whole: QUrlQuery leaves '+' as it is, which a server reads as a blank.
    QUrl url(QStringLiteral("http://127.0.0.1:%1/api/v1/query").arg(listenPort));
    QString query =
        QStringLiteral("query=") + QString::fromLatin1(QUrl::toPercentEncoding(expression));
    if (at)
        query += QStringLiteral("&time=") + QString::number(*at, 'f', 3);
    url.setQuery(query, QUrl::StrictMode);
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    // A query Prometheus refuses answers 400 with its reason in the body.
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
        return {};
    return QJsonDocument::fromJson(reply->readAll()).object();
}

// Missing keys turn into empty values along the chain, so a refused query and one that matches
// nothing both give an empty array; answer() tells them apart.
QJsonArray PrometheusServer::query(const QString& expression, std::optional<double> at) const
{
    return answer(expression, at)
        .value(QLatin1String("data"))
        .toObject()
        .value(QLatin1String("result"))
        .toArray();
}
