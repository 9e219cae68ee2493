#pragma once

#include <QByteArray>
#include <QtGlobal>

// A plain TCP connection to the agent on loopback, for clients that break
// the rules in ways QWebSocket never would. Every call is bounded: sends and
// receives time out. Blocking, so it may run on a thread of its own. The
// descriptor is closed by the destructor.
class RawClient
{
public:
    // receiveBuffer 0 keeps the system's default; a small one, set before
    // connecting, makes a client that stops reading stall the sender sooner.
    // `from` is the loopback address to connect from (127.0.0.2, say), so
    // that the agent sees another peer; the system picks one when empty.
    explicit RawClient(quint16 port, int receiveBuffer = 0, int timeoutMs = 3000,
                       const QByteArray& from = {});
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool isConnected() const { return connected; }

    // Sends all bytes unless the peer closes or the send times out.
    bool send(const QByteArray& bytes);
    // Sends the opening handshake and reads the reply's header; true on 101.
    bool handshake(quint16 port);
    // Reads whatever the peer sends until it closes or the read times out;
    // returns the byte count.
    qint64 readUntilClosed();
    // Reads one HTTP answer, header and Content-Length body, within
    // timeoutMs; empty when it did not come whole.
    QByteArray readHttpAnswer(int timeoutMs);
    // Whether the peer has closed or reset the connection, without waiting;
    // what it sent is read and dropped.
    bool closedByPeer();
    // Ends the connection with a reset instead of an orderly close.
    void reset();

private:
    int fd = -1;
    bool connected = false;
};

// The opening handshake a browser would send.
QByteArray handshakeRequest(quint16 port);

// WebSocket opcodes (a client's frames must be masked).
enum class Opcode : quint8
{
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9
};

// The header of one client frame announcing length payload bytes, masked
// with an all-zero key, so that the payload goes out as it stands.
QByteArray frameHeader(Opcode opcode, quint64 length, bool final = true);
// One whole client frame with a real mask.
QByteArray frame(Opcode opcode, const QByteArray& payload, bool final = true);
