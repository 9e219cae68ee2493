#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>

#include "broadcast/accesspolicy.h"
#include "broadcast/clientconnection.h"
#include "broadcast/clientgate.h"
#include "broadcast/connectionloop.h"
#include "broadcast/httpresponses.h"
#include "broadcast/logthrottle.h"
#include "broadcast/outputbudget.h"
#include "broadcast/parallelsender.h"

#include <functional>
#include <list>
#include <unordered_map>

namespace broadcast {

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
//
// However many connections are open, an event costs the same: they wait on
// one readiness queue and one timer, and each is found and moved in its
// lists in a step. When descriptors run short, the connections that do
// least make way for a new one: lingering, then idle between plain
// requests, then unfinished requests, the oldest first; never a client.
// Clients never take the last few descriptors: those are kept for plain
// requests, so that a scraper and a page get in whatever the clients hold.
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

    // Stream clients one address may have open at once; 0 for no limit,
    // which is the default. Set before listening.
    void setMaxClientsPerAddress(int count) { gate.setMaxPerAddress(qMax(count, 0)); }

    // Opens the port; logs success or the reason for failure.
    bool listen(const QHostAddress& address, quint16 port, const QByteArray& hello);

    // While held, connections wait in the listen queue, not yet accepted:
    // for a port that has nothing to answer yet. Not held unless set.
    void holdConnections(bool hold);

    // Plain HTTP on the same port: GET and HEAD of `path` answer with
    // `body`, or with what `render` returns at the time of the request, and
    // with `fields` (lines ending in CRLF) among their header fields; with
    // `compression`, gzipped for the clients that accept it.
    // Without any, a request that does not upgrade is refused with 400.
    void serve(const QByteArray& path, const QByteArray& contentType, const QByteArray& body,
               const QByteArray& fields = {});
    void serve(const QByteArray& path, const QByteArray& contentType,
               std::function<QByteArray()> render, const QByteArray& fields = {},
               Compression compression = Compression::None);

    // Sends one UTF-8 text message to every client that is keeping up.
    void broadcast(const QByteArray& message);

    int clientCount() const;
    // Connections open: clients, and those still before or without the upgrade.
    qint64 connectionCount() const
    {
        return qint64(requesting.size() + idle.size() + clients.size());
    }

    // Descriptors the connections hold open right now, counted as each
    // opens and closes (a closed connection may still await deletion).
    qint64 connectionDescriptors() const { return descriptorsOpen; }

    // The port actually listened on (useful after listening on port 0), or 0.
    quint16 serverPort() const;

    // How long a client may take over the opening handshake; ten seconds
    // unless changed.
    void setHandshakeTimeout(int ms) { settings.timeoutMs = ms; }

    // How long a connection waits for the next plain request once one is
    // answered: two minutes unless changed, longer than a scraper's usual
    // interval, so that it keeps its connection. The request itself then
    // has the handshake's time.
    void setKeepAliveTimeout(int ms) { settings.keepAliveMs = ms; }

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
    // A stream client has had its greeting and is counted in clientCount().
    void clientArrived();
    // After goAway: every connection is over, or the time is up.
    void finished();

private:
    using Connections = std::list<ClientConnection*>;
    // Where a connection is kept while it holds a descriptor.
    struct Place
    {
        Connections* list = nullptr; // none once it has let its descriptor go
        Connections::iterator at;
        bool closed = false; // to be deleted: once only
    };

    void onAccepted(qintptr descriptor);
    void onOutOfDescriptors();
    void onOpened(ClientConnection* client);
    void onIdleChanged(ClientConnection* connection);
    void onLingering(ClientConnection* connection);
    void onClosed(ClientConnection* connection);
    void moveTo(ClientConnection* connection, Connections& list);
    void forget(ClientConnection* connection);
    // Ends the connection that does least to free its descriptor; false
    // when every one is a client.
    bool makeRoom();
    bool canMakeRoom() const;
    void deleteClosed();
    qint64 descriptorsHeld() const;
    void pauseAccepting();
    // Past the budget, the clients furthest behind let go of their newest
    // unsent frames until it holds again; returns how many went.
    int dropForBudget();
    // Those of `queued` (clients with unsent data) that the budget lets
    // have one more frame of `frameBytes`, the least behind first, after
    // `reserved` bytes kept for the clients that keep up.
    qsizetype withinBudget(QList<ClientConnection*>& queued, qint64 frameBytes,
                           qint64 reserved) const;
    void resumeAcceptingIfRoom();
    void finishIfAllGone();

    ConnectionLoop loop;
    ClientListener* listener;
    ParallelSender sends;
    OutputBudget budget;
    AccessPolicy access;
    ClientGate gate;
    HttpResources resources;
    ClientSettings settings;
    bool overBudget = false; // for one line in the log as it starts and ends
    // Every connection object, and where it is while it holds a descriptor.
    std::unordered_map<ClientConnection*, Place> owned;
    // Those holding a descriptor, each in one list, oldest first.
    Connections requesting;          // before or between plain requests, or refused
    Connections idle;                // answered, waiting for the next request
    Connections clients;             // upgraded, until they linger or close
    Connections lingering;           // all sent, waiting for the client to go
    QList<ClientConnection*> closed; // to be deleted from the event loop
    // How many connections the descriptor limit allows.
    qint64 maxConnections = 0;
    qint64 keptBack = 0; // descriptors left to the rest of the agent
    qint64 descriptorsOpen = 0;
    bool paused = false;
    bool outOfDescriptors = false; // for one line in the log while it lasts
    bool held = false;
    bool goingAway = false;
    bool finishedSent = false;
    LogThrottle connectedLog{QStringLiteral("clients connected")};
    LogThrottle disconnectedLog{QStringLiteral("clients disconnected")};
    LogThrottle refusedLog{QStringLiteral("clients refused")};
    LogThrottle madeRoomLog{QStringLiteral("connections closed to make room")};
    LogThrottle pausedLog{QStringLiteral("pauses in accepting connections")};
    LogThrottle resumedLog{QStringLiteral("resumptions of accepting connections")};
};

} // namespace broadcast
