#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>
#include <QtTest>

// The whole answer to one GET /metrics on loopback, head and body, as far as
// it came before the agent closed the connection or ten seconds passed;
// empty when nothing listens.
inline QByteArray scrapeAnswer(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return QByteArray();
    socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            socket.waitForReadyRead(50);
            answer += socket.readAll();
            return socket.state() != QAbstractSocket::ConnectedState;
        },
        10000);
    return answer;
}

// The body of a whole 200 answer to GET /metrics, or empty.
inline QByteArray scrapeMetrics(quint16 port)
{
    const QByteArray answer = scrapeAnswer(port);
    const qsizetype head = answer.indexOf("\r\n\r\n");
    if (!answer.startsWith("HTTP/1.1 200 ") || head < 0)
        return {};
    return answer.mid(head + 4);
}

// The value of an unlabelled series in an exposition, or -1 when it is not there.
inline double seriesValue(const QByteArray& text, const QByteArray& name)
{
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(name + ' '))
            return line.mid(name.size() + 1).toDouble();
    return -1;
}
