#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>

#include "broadcast/accesspolicy.h"
#include "broadcast/httpresponses.h"
#include "broadcast/outputbudget.h"
#include "broadcast/parallelsender.h"

#include <functional>

namespace broadcast {

class ClientConnection;
class ClientListener;

// The WebSocket server: greets every new client with the "hello" message and
// sends every broadcast message to each client that is keeping up. A client
// with more than a mebibyte unsent misses messages until it drains; it is
// never disconnected for being slow. Besides, the unsent data of all clients
// together stays within a budget: when a message would pass it, the clients
// furthest behind miss it first.
//
// A message is framed once and the same bytes are written to every client,
// straight to the system; a client that keeps up holds no buffer at all.
class WebSocketBroadcaster : public QObject
{
    Q_OBJECT

public:
    explicit WebSocketBroadcaster(QObject* parent = nullptr);
    ~WebSocketBroadcaster() override;

    // Who may have the stream; everyone unless set before listening.
    void setAccessPolicy(const AccessPolicy& policy) { access = policy; }

    // Descriptors the rest of the agent may hold open besides the few it
    // opens for a moment (files kept open from sample to sample), which
    // clients may not take; none unless set before listening.
    void keepBackDescriptors(qint64 count) { keptBack = qMax<qint64>(count, 0); }

    // Opens the port; logs success or the reason for failure.
    bool listen(const QHostAddress& address, quint16 port, const QByteArray& hello);

    // Plain HTTP on the same port: GET and HEAD of `path` answer with
    // `body`, or with what `render` returns at the time of the request, and
    // with `fields` (lines ending in CRLF) among their header fields.
    // Without any, a request that does not upgrade is refused with 400.
    void serve(const QByteArray& path, const QByteArray& contentType, const QByteArray& body,
               const QByteArray& fields = {});
    void serve(const QByteArray& path, const QByteArray& contentType,
               std::function<QByteArray()> render, const QByteArray& fields = {});

    // Sends one UTF-8 text message to every client that is keeping up.
    void broadcast(const QByteArray& message);

    int clientCount() const;
    // Connections open: clients, and those still before or without the upgrade.
    qint64 connectionCount() const { return connections; }

    // The port actually listened on (useful after listening on port 0), or 0.
    quint16 serverPort() const;

    // How long a client may take over the opening handshake; ten seconds
    // unless changed.
    void setHandshakeTimeout(int ms) { handshakeTimeoutMs = ms; }

    // How long a connection waits for the next plain request once one is
    // answered: two minutes unless changed, longer than a scraper's usual
    // interval, so that it keeps its connection. The request itself then
    // has the handshake's time.
    void setKeepAliveTimeout(int ms) { keepAliveTimeoutMs = ms; }

    // Stops taking clients and ends every connection: each client gets
    // what it still has unsent, then a close frame of 1001 ("going away").
    // `finished` follows once all are closed, or after `timeoutMs` at the
    // latest, when those left are dropped.
    void goAway(int timeoutMs);

    // Pending output above which a client misses a message.
    static constexpr qint64 kMaxPendingBytes = 1048576;

    // The budget for the unsent data of all clients together; 64 MiB
    // unless changed.
    void setOutputBudget(qint64 bytes) { budget.setLimit(bytes); }
    qint64 unsentBytes() const { return budget.used(); }

signals:
    // After goAway: every connection is over, or the time is up.
    void finished();

private slots:
    void onAccepted(qintptr descriptor);
    void onOpened();
    void onLingering();
    void onClosed();

private:
    void pauseAccepting();
    // Those of `queued` (clients with unsent data) that the budget lets
    // have one more frame of `frameBytes`, the least behind first, after
    // `reserved` bytes kept for the clients that keep up.
    qsizetype withinBudget(QList<ClientConnection*>& queued, qint64 frameBytes,
                           qint64 reserved) const;
    void removeClient(ClientConnection* connection);
    void resumeAcceptingIfRoom();
    void finishIfAllGone();

    ClientListener* listener;
    ParallelSender sends;
    OutputBudget budget;
    AccessPolicy access;
    bool overBudget = false; // for one line in the log as it starts and ends
    QList<ClientConnection*> clients;
    // Connections that only wait for their client to go, oldest first: they
    // hold a descriptor but count against no limit, and make way for a new
    // client when descriptors run short.
    QList<ClientConnection*> lingering;
    // Lingering ones ended early, their closed() still to come.
    QList<ClientConnection*> dropped;
    // Connections open, greeted or not, lingering aside, and how many the
    // descriptor limit allows.
    qint64 connections = 0;
    qint64 maxConnections = 0;
    qint64 keptBack = 0; // descriptors left to the rest of the agent
    bool paused = false;
    HttpResources resources;
    bool goingAway = false;
    bool finishedSent = false;
    QByteArray helloFrame;
    QByteArray serverName; // the application's, for the handshake's Server field
    int handshakeTimeoutMs = 10000;
    int keepAliveTimeoutMs = 120000;
};

} // namespace broadcast
