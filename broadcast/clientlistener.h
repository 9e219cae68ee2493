#pragma once

#include <QTcpServer>

namespace broadcast {

// A TCP server that hands each accepted connection over as its bare
// descriptor: a client is then no more than what the broadcaster keeps of it.
class ClientListener : public QTcpServer
{
    Q_OBJECT

public:
    using QTcpServer::QTcpServer;

signals:
    // The receiver owns the descriptor from here on.
    void accepted(qintptr descriptor);

protected:
    void incomingConnection(qintptr descriptor) override;
};

} // namespace broadcast
