/*
 * Joins each incoming loopback connection to a new one to the server and copies bytes both ways,
 * appending them to two logs that all connections share, so bytes of connections open at once may
 * interleave.
 */
#include "recordingrelay.h"

#include <QHostAddress>
#include <QTcpSocket>

bool RecordingRelay::listen()
{
    connect(&server, &QTcpServer::newConnection, this, &RecordingRelay::accept);
    return server.listen(QHostAddress::LocalHost, 0);
}

void RecordingRelay::accept()
{
    while (QTcpSocket* client = server.nextPendingConnection()) {
        // Both ends belong to the client's socket and go with it.
        auto* upstream = new QTcpSocket(client);
        connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream] {
            const QByteArray bytes = client->readAll();
            requests += bytes;
            upstream->write(bytes);
        });
        connect(upstream, &QTcpSocket::readyRead, client, [this, client, upstream] {
            const QByteArray bytes = upstream->readAll();
            responses += bytes;
            client->write(bytes);
        });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        // When the server closes, the client is closed once its unsent bytes are written, and its
        // own disconnected signal then frees both.
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        upstream->connectToHost(QHostAddress::LocalHost, serverPort);
    }
}
