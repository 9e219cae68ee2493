#pragma once

#include <QObject>
#include <QTcpServer>

class QHostAddress;
class QSocketNotifier;

namespace broadcast {

// Listens on the port and hands each accepted connection over as its bare
// descriptor: a client is then no more than what the broadcaster keeps of
// it. Qt's server binds and listens; the accepting is our own, a few
// connections a turn, so that a flood of connects cannot keep the event
// loop from its timers and its other clients.
class ClientListener : public QObject
{
    Q_OBJECT

public:
    explicit ClientListener(QObject* parent = nullptr);

    void setListenBacklogSize(int size) { server.setListenBacklogSize(size); }
    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const { return server.errorString(); }
    quint16 serverPort() const { return server.serverPort(); }
    void close();

    void pauseAccepting();
    void resumeAccepting();

    // Connections taken from the listen queue on one turn of the event loop.
    static constexpr int kAcceptsPerTurn = 64;

signals:
    // The receiver owns the descriptor from here on.
    void accepted(qintptr descriptor);
    // The process or the system has no descriptor left for a connection
    // that waits; accepting is paused until resumed.
    void outOfDescriptors();

private:
    void acceptSome();

    QTcpServer server;
    QSocketNotifier* notifier = nullptr;
};

} // namespace broadcast
