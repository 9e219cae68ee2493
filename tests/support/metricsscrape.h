#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>
#include <QtTest>

// The body of GET /metrics on loopback, on a connection of its own, or
// empty when no whole answer came within ten seconds.
inline QByteArray scrapeMetrics(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray received;
    const bool answered = QTest::qWaitFor(
        [&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState &&
                   received.contains("\r\n\r\n");
        },
        10000);
    if (!answered || !received.startsWith("HTTP/1.1 200 "))
        return {};
    return received.mid(received.indexOf("\r\n\r\n") + 4);
}

// The value of an unlabelled series in an exposition, or -1 when it is not there.
inline double seriesValue(const QByteArray& text, const QByteArray& name)
{
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(name + ' '))
            return line.mid(name.size() + 1).toDouble();
    return -1;
}
