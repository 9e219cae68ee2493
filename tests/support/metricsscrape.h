#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

// The whole answer to one GET /metrics on loopback, head and body, as far as
// it came before the agent closed the connection or ten seconds passed;
// empty when nothing listens.
inline QByteArray scrapeMetrics(quint16 port)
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
