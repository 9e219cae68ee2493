#include "realprogram.h"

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
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    return process.waitForStarted(10000);
}

QByteArray ChildProcess::stop()
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    return process.readAllStandardError();
}

bool JsonAgent::start(quint16 port, int intervalMs)
{
    return process.start(QStringLiteral(VISTREL_BINARY),
                         {QStringLiteral("--console"), QStringLiteral("--json"),
                          QStringLiteral("-b"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                          QString::number(port), QStringLiteral("-i"),
                          QString::number(intervalMs)});
}

void JsonAgent::readOutput()
{
    partial += process.get().readAllStandardOutput();
    qsizetype end;
    while ((end = partial.indexOf('\n')) >= 0) {
        const QJsonObject object = QJsonDocument::fromJson(partial.left(end)).object();
        partial.remove(0, end + 1);
        if (object.value(QLatin1String("type")) == QLatin1String("hello"))
            hello = object;
        else if (object.value(QLatin1String("type")) == QLatin1String("sample"))
            samples.insert(quint64(object.value(QLatin1String("seq")).toInteger()), object);
    }
}

std::optional<QByteArray> httpGet(const QString& url, int timeoutMs)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, timeoutMs) ||
        reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    return reply->readAll();
}

QString findProgram(const QString& name)
{
    return QStandardPaths::findExecutable(name);
}
