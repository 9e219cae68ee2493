#include "broadcast/websocketbroadcaster.h"

#include "broadcast/clientconnection.h"
#include "broadcast/clientlistener.h"
#include "broadcast/parallelsender.h"
#include "broadcast/rawsocket.h"
#include "broadcast/serverframes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <algorithm>

namespace broadcast {

namespace {

constexpr quint16 kGoingAway = 1001;

// Descriptors kept back from clients for everything else the agent opens:
// its log, the files it samples, Qt's own.
qint64 spareDescriptors(qint64 limit)
{
    return std::clamp<qint64>(limit / 4, 16, 64);
}

} // namespace

WebSocketBroadcaster::WebSocketBroadcaster(QObject* parent)
    : QObject(parent), listener(new ClientListener(this))
{
    connect(listener, &ClientListener::accepted, this, &WebSocketBroadcaster::onAccepted);
}

WebSocketBroadcaster::~WebSocketBroadcaster()
{
    // The connections, greeted or not, are children: each hands the system
    // what it still has unsent (the end of a counted run's last message) and
    // closes as it goes, telling no one, so leaving logs no "disconnected".
    // They go first, while the budget they give their bytes back to lives.
    qDeleteAll(findChildren<ClientConnection*>(Qt::FindDirectChildrenOnly));
}

bool WebSocketBroadcaster::listen(const QHostAddress& address, quint16 port,
                                  const QByteArray& hello)
{
    helloFrame = textFrame(hello);
    serverName = QCoreApplication::applicationName().toUtf8();
    const qint64 limit = rawsocket::descriptorLimit();
    maxConnections =
        limit > 0 ? qMax<qint64>(1, limit - spareDescriptors(limit) - keptBack) : 1 << 20;
    // A burst of dashboards reconnecting at once waits in the listen
    // queue, not a second or more for its connects to be retried.
    listener->setListenBacklogSize(rawsocket::kLongestListenBacklog);
    const bool listening = listener->listen(address, port);
    if (listening) {
        qInfo().noquote().nospace() << "Broadcasting on ws://" << address.toString() << ":" << port;
    } else {
        qCritical().noquote() << "Could not listen for WebSocket clients on" << address.toString()
                              << "port" << port << ":" << listener->errorString();
    }
    return listening;
}

void WebSocketBroadcaster::serve(const QByteArray& path, const QByteArray& contentType,
                                 const QByteArray& body, const QByteArray& fields)
{
    resources.insert(path, HttpResource{contentType, body, {}, fields});
}

void WebSocketBroadcaster::serve(const QByteArray& path, const QByteArray& contentType,
                                 std::function<QByteArray()> render, const QByteArray& fields)
{
    resources.insert(path, HttpResource{contentType, {}, std::move(render), fields});
}

void WebSocketBroadcaster::broadcast(const QByteArray& message)
{
    if (clients.isEmpty())
        return;
    // Clients found gone while sending leave the list only from the event
    // loop, so the list stays as it is while it is walked.
    const QByteArray frame = textFrame(message);
    const qint64 frameBytes = frame.size();
    // Clients that keep up get the frame straight from the sender's
    // threads; the others after what they still have to take.
    QList<ClientConnection*> direct;
    QList<ParallelSender::Send> straight;
    QList<ClientConnection*> queued;
    for (ClientConnection* client : std::as_const(clients)) {
        if (client->pendingBytes() > kMaxPendingBytes) {
            qDebug().noquote() << "Client" << client->peerName()
                               << "is falling behind, dropping a sample";
        } else if (client->canSendDirectly()) {
            direct.append(client);
            straight.append(ParallelSender::Send{client->socketDescriptor()});
        } else {
            queued.append(client);
        }
    }
    // Room is kept for the clients that keep up to hold one frame each at
    // most, so that a crowd of others cannot crowd them out.
    const qsizetype admitted = withinBudget(queued, frameBytes, frameBytes * direct.size());
    for (qsizetype i = 0; i < admitted; ++i)
        queued.at(i)->send(frame);
    qsizetype missed = queued.size() - admitted;

    sends.sendAll(frame, straight);
    for (qsizetype i = 0; i < direct.size(); ++i) {
        // One whose system buffer is full and that took none of it keeps
        // none of it either while the budget is spent.
        if (straight.at(i).result == rawsocket::kWouldBlock && budget.room() < frameBytes) {
            ++missed;
            continue;
        }
        direct.at(i)->sent(frame, straight.at(i).result);
    }

    if (missed > 0) {
        if (!overBudget) {
            overBudget = true;
            qWarning().noquote().nospace() << "Unsent data of all clients reached its budget of "
                                           << budget.limit() / (1024 * 1024)
                                           << " MiB: the clients furthest behind miss samples";
        }
        qDebug().noquote() << missed << "clients miss a sample," << budget.used() / 1024
                           << "KiB unsent to all clients";
    } else if (overBudget && budget.used() <= budget.limit() / 4 * 3) {
        overBudget = false;
        qInfo().noquote() << "Unsent data of all clients is within its budget again";
    }
}

qsizetype WebSocketBroadcaster::withinBudget(QList<ClientConnection*>& queued, qint64 frameBytes,
                                             qint64 reserved) const
{
    const qint64 room = budget.room() - reserved;
    const qsizetype fit =
        room < frameBytes ? 0 : qsizetype(qMin<qint64>(room / frameBytes, queued.size()));
    if (fit < queued.size()) {
        // Ties keep the order of arrival: those connected longest first.
        std::stable_sort(queued.begin(), queued.end(),
                         [](const ClientConnection* a, const ClientConnection* b) {
                             return a->pendingBytes() < b->pendingBytes();
                         });
    }
    return fit;
}

int WebSocketBroadcaster::clientCount() const
{
    return static_cast<int>(clients.size());
}

quint16 WebSocketBroadcaster::serverPort() const
{
    return listener->serverPort();
}

void WebSocketBroadcaster::onAccepted(qintptr descriptor)
{
    // A connection that only waits for its client to go gives up its
    // descriptor to a new one.
    while (!lingering.isEmpty() && connections + lingering.size() >= maxConnections) {
        ClientConnection* oldest = lingering.takeFirst();
        dropped.append(oldest);
        oldest->end();
    }
    // With every descriptor taken, accepting would fail at once and be
    // retried without end; stop short of that, and turn away who comes
    // meanwhile.
    if (connections >= maxConnections) {
        rawsocket::close(descriptor);
        pauseAccepting();
        return;
    }
    ++connections;
    auto* connection = new ClientConnection(descriptor, serverName, helloFrame, handshakeTimeoutMs,
                                            this, resources.isEmpty() ? nullptr : &resources,
                                            keepAliveTimeoutMs, &budget, &access);
    connect(connection, &ClientConnection::opened, this, &WebSocketBroadcaster::onOpened);
    connect(connection, &ClientConnection::lingering, this, &WebSocketBroadcaster::onLingering);
    connect(connection, &ClientConnection::closed, this, &WebSocketBroadcaster::onClosed);
}

void WebSocketBroadcaster::onOpened()
{
    auto* client = qobject_cast<ClientConnection*>(sender());
    if (!client)
        return;
    clients.append(client);
    qInfo().noquote() << "Client connected:" << client->peerName() << "(" << clients.size()
                      << "connected )";
}

void WebSocketBroadcaster::removeClient(ClientConnection* connection)
{
    // Leaving, as the agent does when it goes away, logs nothing per client.
    if (clients.removeAll(connection) > 0 && !goingAway)
        qInfo().noquote() << "Client disconnected:" << connection->peerName() << "("
                          << clients.size() << "connected )";
}

void WebSocketBroadcaster::onLingering()
{
    auto* connection = qobject_cast<ClientConnection*>(sender());
    if (!connection)
        return;
    // Its client is sent nothing more.
    removeClient(connection);
    lingering.append(connection);
    --connections;
    resumeAcceptingIfRoom();
}

void WebSocketBroadcaster::onClosed()
{
    auto* connection = qobject_cast<ClientConnection*>(sender());
    if (!connection)
        return;
    removeClient(connection);
    const bool counted = lingering.removeAll(connection) == 0 && dropped.removeAll(connection) == 0;
    if (counted)
        --connections;
    connection->deleteLater();
    resumeAcceptingIfRoom();
    if (goingAway)
        finishIfAllGone();
}

void WebSocketBroadcaster::resumeAcceptingIfRoom()
{
    if (paused && !goingAway && connections < maxConnections) {
        paused = false;
        listener->resumeAccepting();
        qInfo().noquote() << "Accepting WebSocket clients again";
    }
}

void WebSocketBroadcaster::goAway(int timeoutMs)
{
    if (goingAway)
        return;
    goingAway = true;
    listener->close();
    // Each may end at once and leave the list: walk a copy.
    const QList<ClientConnection*> all =
        findChildren<ClientConnection*>(Qt::FindDirectChildrenOnly);
    for (ClientConnection* connection : all)
        connection->goAway(kGoingAway);
    QTimer::singleShot(timeoutMs, this, [this] {
        if (!finishedSent) {
            finishedSent = true;
            emit finished();
        }
    });
    finishIfAllGone();
}

void WebSocketBroadcaster::finishIfAllGone()
{
    if (finishedSent || connections > 0 || !lingering.isEmpty() || !dropped.isEmpty())
        return;
    finishedSent = true;
    // From the event loop, also when nobody was connected.
    QMetaObject::invokeMethod(this, &WebSocketBroadcaster::finished, Qt::QueuedConnection);
}

void WebSocketBroadcaster::pauseAccepting()
{
    if (paused)
        return;
    paused = true;
    listener->pauseAccepting();
    qWarning().noquote() << "Not accepting more WebSocket clients:" << connections
                         << "connections are open, as many as the limit on open files allows";
}

} // namespace broadcast
