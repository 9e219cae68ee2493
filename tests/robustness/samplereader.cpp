#include "samplereader.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>
#include <QtTest>

SampleReader::SampleReader(quint16 port, QObject* parent)
    : QObject(parent), socket(std::make_unique<QWebSocket>())
{
    clock.start();
    connect(socket.get(), &QWebSocket::textMessageReceived, this, &SampleReader::onMessage);
    socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
}

SampleReader::~SampleReader()
{
    socket->abort();
}

bool SampleReader::waitConnected(int timeoutMs)
{
    // An open socket is not enough: the first message must have come as well, so the agent has
    // really begun to serve this client.
    return QTest::qWaitFor([this] { return isConnected() && messages > 0; }, timeoutMs);
}

bool SampleReader::waitForMore(int count, int timeoutMs)
{
    // Fixed on entry, so samples already here do not count: with 12 kept and count 5, it waits for
    // 17.
    const qsizetype target = received.size() + count;
    return QTest::qWaitFor([&] { return received.size() >= target; }, timeoutMs);
}

bool SampleReader::isConnected() const
{
    return socket->state() == QAbstractSocket::ConnectedState;
}

void SampleReader::onMessage(const QString& message)
{
    const QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
    const QString type = object.value(QLatin1String("type")).toString();
    ++messages;
    if (messages == 1) {
        if (type != QLatin1String("hello") && protocolFault.isEmpty())
            protocolFault = QStringLiteral("first message is not hello: ") + message.left(80);
        // The first message is never kept as a sample, even when it is the wrong one.
        return;
    }
    if (type != QLatin1String("sample")) {
        if (protocolFault.isEmpty())
            protocolFault = QStringLiteral("not a sample: ") + message.left(80);
        return;
    }
    Received sample;
    sample.seq = object.value(QLatin1String("seq")).toInteger();
    sample.stampMs = QDateTime::fromString(object.value(QLatin1String("timestamp")).toString(),
                                           Qt::ISODateWithMs)
                         .toMSecsSinceEpoch();
    sample.arrivedMs = clock.elapsed();
    received.append(sample);
}

QString SampleReader::firstFault(qint64 intervalMs) const
{
    if (!protocolFault.isEmpty())
        return protocolFault;
    for (qsizetype i = 1; i < received.size(); ++i) {
        const Received& before = received.at(i - 1);
        const Received& now = received.at(i);
        if (now.seq != before.seq + 1)
            return QStringLiteral("sample %1 followed by %2").arg(before.seq).arg(now.seq);
        const qint64 step = now.stampMs - before.stampMs;
        if (step > intervalMs + kLateTickSlackMs)
            return QStringLiteral("sample %1 stamped %2 ms after sample %3 (interval %4 ms)")
                .arg(now.seq)
                .arg(step)
                .arg(before.seq)
                .arg(intervalMs);
    }
    return QString();
}

qint64 SampleReader::longestStampStepMs() const
{
    // Stays 0 with fewer than two samples.
    qint64 longest = 0;
    for (qsizetype i = 1; i < received.size(); ++i)
        longest = qMax(longest, received.at(i).stampMs - received.at(i - 1).stampMs);
    return longest;
}

qint64 SampleReader::longestArrivalStepMs() const
{
    qint64 longest = 0;
    for (qsizetype i = 1; i < received.size(); ++i)
        longest = qMax(longest, received.at(i).arrivedMs - received.at(i - 1).arrivedMs);
    return longest;
}
