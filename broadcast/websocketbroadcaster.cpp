#include "broadcast/websocketbroadcaster.h"

#include <QCoreApplication>
#include <QDebug>
#include <QWebSocket>
#include <QWebSocketServer>

namespace broadcast {

namespace {

// Clients have nothing to say to us; cap what one can make us buffer.
constexpr qint64 kMaxIncomingMessageBytes = 64 * 1024;

QString peerName(const QWebSocket* socket)
{
    return QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
}

} // namespace

WebSocketBroadcaster::WebSocketBroadcaster(QObject* parent)
    : QObject(parent), server(new QWebSocketServer(QCoreApplication::applicationName(),
                                                   QWebSocketServer::NonSecureMode, this))
{
}

WebSocketBroadcaster::~WebSocketBroadcaster()
{
    // Disconnect before aborting, so that leaving drops no "disconnected" lines.
    // Flush first: the last message of a counted run is still in the socket's
    // buffer, and flushing hands it to the system without waiting.
    for (QWebSocket* client : std::as_const(clients)) {
        disconnect(client, nullptr, this, nullptr);
        client->flush();
        client->abort();
        client->deleteLater();
    }
    clients.clear();
}

bool WebSocketBroadcaster::listen(const QHostAddress& address, quint16 port,
                                  const QByteArray& helloMessage)
{
    hello = helloMessage;
    const bool listening = server->listen(address, port);
    if (listening) {
        connect(server, &QWebSocketServer::newConnection, this,
                &WebSocketBroadcaster::onNewConnection);
        qInfo().noquote().nospace() << "Broadcasting on ws://" << address.toString() << ":" << port;
    } else {
        qCritical().noquote() << "Could not listen for WebSocket clients on" << address.toString()
                              << "port" << port << ":" << server->errorString();
    }
    return listening;
}

void WebSocketBroadcaster::broadcast(const QByteArray& message)
{
    if (clients.isEmpty())
        return;
    const QString text = QString::fromUtf8(message);
    // Handing each message to the system at once lets the first clients have
    // it while the rest are still being served, instead of all waiting for
    // the event loop. A client found gone while flushing leaves the list
    // there and then (onDisconnected), so walk a copy.
    const QList<QWebSocket*> receivers = clients;
    for (QWebSocket* client : receivers) {
        if (client->bytesToWrite() > kMaxPendingBytes) {
            qDebug().noquote() << "Client" << peerName(client)
                               << "is falling behind, dropping a sample";
            continue;
        }
        client->sendTextMessage(text);
        client->flush();
    }
}

int WebSocketBroadcaster::clientCount() const
{
    return static_cast<int>(clients.size());
}

quint16 WebSocketBroadcaster::serverPort() const
{
    return server->serverPort();
}

void WebSocketBroadcaster::onNewConnection()
{
    while (QWebSocket* socket = server->nextPendingConnection()) {
        socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
        socket->setMaxAllowedIncomingFrameSize(kMaxIncomingMessageBytes);
        connect(socket, &QWebSocket::disconnected, this, &WebSocketBroadcaster::onDisconnected);
        clients.append(socket);
        qInfo().noquote() << "Client connected:" << peerName(socket) << "(" << clients.size()
                          << "connected )";
        socket->sendTextMessage(QString::fromUtf8(hello));
    }
}

void WebSocketBroadcaster::onDisconnected()
{
    auto* socket = qobject_cast<QWebSocket*>(sender());
    if (!socket)
        return;
    clients.removeAll(socket);
    qInfo().noquote() << "Client disconnected:" << peerName(socket) << "(" << clients.size()
                      << "connected )";
    socket->deleteLater();
}

} // namespace broadcast
