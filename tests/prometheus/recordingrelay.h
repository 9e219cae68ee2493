#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>

// A loopback relay between a client and one server port: every connection
// it accepts is joined to a new one of its own to the server, and the bytes
// each way are kept, in order, as they passed.
class RecordingRelay : public QObject
{
    Q_OBJECT

public:
    explicit RecordingRelay(quint16 serverPort) : serverPort(serverPort) {}

    // Listens on a loopback port chosen now; false when none is free.
    bool listen();
    quint16 port() const { return server.serverPort(); }

    // What the clients sent, and what the server answered, on every connection so far.
    QByteArray requests;
    QByteArray responses;

private:
    void accept();

    QTcpServer server;
    quint16 serverPort;
};
