#include "broadcast/websocketbroadcaster.h"

#include "broadcast/clientconnection.h"
#include "broadcast/clientlistener.h"
#include "broadcast/openfilelimit.h"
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

// Connections kept for plain requests, which stream clients may not take:
// a sixteenth, between 8 and 64, and never more than half.
qint64 plainReserve(qint64 connections)
{
    return qMin(std::clamp<qint64>(connections / 16, 8, 64), connections / 2);
}

} // namespace

WebSocketBroadcaster::WebSocketBroadcaster(QObject* parent)
    : QObject(parent), listener(new ClientListener(this))
{
    connect(listener, &ClientListener::accepted, this, &WebSocketBroadcaster::onAccepted);
    connect(listener, &ClientListener::outOfDescriptors, this,
            &WebSocketBroadcaster::onOutOfDescriptors);
    settings.timeoutMs = 10000;
    settings.keepAliveMs = 120000;
    settings.budget = &budget;
    settings.access = &access;
    settings.refusedLog = &refusedLog;
    settings.gate = &gate;
    settings.descriptorsOpen = &descriptorsOpen;
}

WebSocketBroadcaster::~WebSocketBroadcaster()
{
    // Each connection hands the system what it still has unsent (the end
    // of a counted run's last message) and closes as it goes, telling no
    // one, so leaving logs no "disconnected". They go first, while the
    // budget they give their bytes back to and the loop they wait in live.
    for (const auto& entry : owned)
        delete entry.first;
}

bool WebSocketBroadcaster::listen(const QHostAddress& address, quint16 port,
                                  const QByteArray& hello)
{
    settings.greeting = textFrame(hello);
    settings.serverName = QCoreApplication::applicationName().toUtf8();
    // No limit, or one past 2^40, counts as 2^40; an unknown one lets 2^20 in.
    const qint64 limit = qMin(openFileLimit(), qint64(1) << 40);
    maxConnections =
        limit > 0 ? qMax<qint64>(1, limit - spareDescriptors(limit) - keptBack) : 1 << 20;
    gate.setMaxClients(maxConnections - plainReserve(maxConnections));
    if (!loop.readiness.isValid()) {
        qCritical().noquote() << "Could not listen for WebSocket clients on" << address.toString()
                              << "port" << port << ": no readiness queue for connections";
        return false;
    }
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

void WebSocketBroadcaster::holdConnections(bool hold)
{
    held = hold;
    if (held)
        listener->pauseAccepting();
    else if (!paused && !goingAway)
        listener->resumeAccepting();
}

void WebSocketBroadcaster::serve(const QByteArray& path, const QByteArray& contentType,
                                 const QByteArray& body, const QByteArray& fields)
{
    resources.insert(path, HttpResource{contentType, body, {}, fields});
    settings.resources = &resources;
}

void WebSocketBroadcaster::serve(const QByteArray& path, const QByteArray& contentType,
                                 std::function<QByteArray()> render, const QByteArray& fields,
                                 Compression compression)
{
    resources.insert(path, HttpResource{contentType, {}, std::move(render), fields, compression});
    settings.resources = &resources;
}

void WebSocketBroadcaster::broadcast(const QByteArray& message)
{
    if (clients.empty())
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
    for (ClientConnection* client : clients) {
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
    // One that keeps up must keep the rest of a frame the system took part
    // of, budget or not: those furthest behind make the room.
    if (budget.room() < 0)
        missed += dropForBudget();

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

int WebSocketBroadcaster::dropForBudget()
{
    QList<ClientConnection*> behind;
    for (ClientConnection* client : clients) {
        if (client->pendingBytes() > 0)
            behind.append(client);
    }
    std::stable_sort(behind.begin(), behind.end(),
                     [](const ClientConnection* a, const ClientConnection* b) {
                         return a->pendingBytes() > b->pendingBytes();
                     });
    int dropped = 0;
    for (ClientConnection* client : behind) {
        if (budget.room() >= 0)
            break;
        dropped += client->dropNewest(-budget.room());
    }
    return dropped;
}

int WebSocketBroadcaster::clientCount() const
{
    return static_cast<int>(clients.size());
}

quint16 WebSocketBroadcaster::serverPort() const
{
    return listener->serverPort();
}

qint64 WebSocketBroadcaster::descriptorsHeld() const
{
    return qint64(requesting.size() + idle.size() + clients.size() + lingering.size());
}

void WebSocketBroadcaster::onAccepted(qintptr descriptor)
{
    outOfDescriptors = false;
    while (descriptorsHeld() >= maxConnections && makeRoom()) {
    }
    // With every descriptor taken by clients, accepting would fail at once
    // and be retried without end; stop short of that, and turn away who
    // comes meanwhile.
    if (descriptorsHeld() >= maxConnections) {
        rawsocket::close(descriptor);
        pauseAccepting();
        return;
    }
    auto* connection = new ClientConnection(descriptor, settings, loop);
    Place& place = owned[connection];
    place.list = &requesting;
    place.at = requesting.insert(requesting.end(), connection);
    connect(connection, &ClientConnection::opened, this,
            [this, connection] { onOpened(connection); });
    connect(connection, &ClientConnection::idleChanged, this,
            [this, connection] { onIdleChanged(connection); });
    connect(connection, &ClientConnection::lingering, this,
            [this, connection] { onLingering(connection); });
    connect(connection, &ClientConnection::closed, this,
            [this, connection] { onClosed(connection); });
}

void WebSocketBroadcaster::onOutOfDescriptors()
{
    // Taken by someone else than the clients (the listener has paused):
    // make room if any connection can give way, and try again shortly.
    if (!outOfDescriptors) {
        outOfDescriptors = true;
        qWarning().noquote() << "No open file left for a new WebSocket client:" << descriptorsHeld()
                             << "connections are open";
    }
    const bool room = makeRoom();
    QTimer::singleShot(room ? 10 : 1000, this, [this] {
        if (!paused && !held && !goingAway)
            listener->resumeAccepting();
    });
}

bool WebSocketBroadcaster::canMakeRoom() const
{
    return !lingering.empty() || !idle.empty() || !requesting.empty();
}

bool WebSocketBroadcaster::makeRoom()
{
    // A lingering connection has said all it had to say; an idle one is a
    // scraper between scrapes, which opens another when it comes back.
    Connections* from = !lingering.empty()    ? &lingering
                        : !idle.empty()       ? &idle
                        : !requesting.empty() ? &requesting
                                              : nullptr;
    if (!from)
        return false;
    ClientConnection* oldest = from->front();
    if (from != &lingering && madeRoomLog.admit())
        qInfo().noquote() << "Closed the connection from" << oldest->peerName()
                          << "to make room for a new one: open files run short";
    forget(oldest);
    oldest->end();
    return true;
}

void WebSocketBroadcaster::moveTo(ClientConnection* connection, Connections& list)
{
    const auto found = owned.find(connection);
    if (found == owned.end() || !found->second.list)
        return;
    Place& place = found->second;
    list.splice(list.end(), *place.list, place.at);
    place.list = &list;
}

void WebSocketBroadcaster::forget(ClientConnection* connection)
{
    const auto found = owned.find(connection);
    if (found == owned.end() || !found->second.list)
        return;
    Place& place = found->second;
    if (place.list == &clients)
        gate.left(connection->peerAddress());
    if (place.list == &clients && !goingAway && disconnectedLog.admit()) {
        // Leaving, as the agent does when it goes away, logs nothing per client.
        qInfo().noquote() << "Client disconnected:" << connection->peerName() << "("
                          << clients.size() - 1 << "connected )";
    }
    place.list->erase(place.at);
    place.list = nullptr;
}

void WebSocketBroadcaster::onOpened(ClientConnection* client)
{
    moveTo(client, clients);
    const auto found = owned.find(client);
    if (found == owned.end() || found->second.list != &clients)
        return;
    gate.opened(client->peerAddress());
    if (connectedLog.admit()) {
        qInfo().noquote() << "Client connected:" << client->peerName() << "(" << clients.size()
                          << "connected )";
    }
    emit clientArrived();
}

void WebSocketBroadcaster::onIdleChanged(ClientConnection* connection)
{
    const auto found = owned.find(connection);
    if (found == owned.end())
        return;
    Connections* list = found->second.list;
    if (list == &requesting || list == &idle)
        moveTo(connection, connection->isIdle() ? idle : requesting);
}

void WebSocketBroadcaster::onLingering(ClientConnection* connection)
{
    // Its client is sent nothing more.
    const auto found = owned.find(connection);
    if (found == owned.end() || !found->second.list)
        return;
    if (found->second.list == &clients) {
        forget(connection);
        Place& place = found->second;
        place.list = &lingering;
        place.at = lingering.insert(lingering.end(), connection);
    } else {
        moveTo(connection, lingering);
    }
    resumeAcceptingIfRoom();
}

void WebSocketBroadcaster::onClosed(ClientConnection* connection)
{
    const auto found = owned.find(connection);
    if (found == owned.end() || found->second.closed)
        return;
    found->second.closed = true;
    forget(connection);
    // Deleted from the event loop, not from within its own signal.
    closed.append(connection);
    if (closed.size() == 1)
        QMetaObject::invokeMethod(this, &WebSocketBroadcaster::deleteClosed, Qt::QueuedConnection);
    resumeAcceptingIfRoom();
    if (goingAway)
        finishIfAllGone();
}

void WebSocketBroadcaster::deleteClosed()
{
    for (ClientConnection* connection : std::as_const(closed)) {
        owned.erase(connection);
        delete connection;
    }
    closed.clear();
}

void WebSocketBroadcaster::resumeAcceptingIfRoom()
{
    if (paused && !goingAway && (descriptorsHeld() < maxConnections || canMakeRoom())) {
        paused = false;
        if (!held)
            listener->resumeAccepting();
        if (resumedLog.admit())
            qInfo().noquote() << "Accepting WebSocket clients again";
    }
}

void WebSocketBroadcaster::goAway(int timeoutMs)
{
    if (goingAway)
        return;
    goingAway = true;
    listener->close();
    // Each may end at once and leave the lists: walk a copy.
    QList<ClientConnection*> all;
    all.reserve(qsizetype(owned.size()));
    for (const auto& entry : owned)
        all.append(entry.first);
    for (ClientConnection* connection : std::as_const(all))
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
    if (finishedSent || descriptorsHeld() > 0)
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
    if (pausedLog.admit())
        qWarning().noquote() << "Not accepting more WebSocket clients:" << descriptorsHeld()
                             << "connections are open, as many as the limit on open files allows";
}

} // namespace broadcast
