#pragma once

#include <QString>
#include <QtGlobal>

#include <limits>

// The few system calls a client connection makes on its descriptor. The
// descriptor comes from the listener's accept; the connection that takes
// it over closes it.
namespace broadcast::rawsocket {

// Results of sendSome and receiveSome besides a count of bytes.
constexpr qint64 kWouldBlock = -2;
constexpr qint64 kFailed = -1;
// Of acceptOne, when no descriptor is left for the connection.
constexpr qint64 kNoDescriptors = -3;

// The listen queue to ask for: as long as the system allows, since both
// Linux and macOS cut a longer one down to their own maximum (somaxconn).
constexpr int kLongestListenBacklog = std::numeric_limits<int>::max();

// The next connection waiting on a listening descriptor, or kWouldBlock
// when none is left, kNoDescriptors when the process or the system has no
// descriptor for it, kFailed otherwise.
qintptr acceptOne(qintptr listening);

// Makes the descriptor non-blocking, sends without delay and without a
// SIGPIPE for a peer that is gone. False when it cannot be set up.
bool prepare(qintptr descriptor);

// Bytes the system took (maybe fewer than asked), kWouldBlock or kFailed.
qint64 sendSome(qintptr descriptor, const char* data, qint64 size);

// Bytes read, 0 when the peer has finished sending, kWouldBlock or kFailed.
qint64 receiveSome(qintptr descriptor, char* data, qint64 size);

// Sends the end of the stream after what was sent; reading goes on.
bool shutdownSending(qintptr descriptor);

void close(qintptr descriptor);

struct Peer
{
    QString address; // as text; empty when unknown
    quint16 port = 0;
};
Peer peerOf(qintptr descriptor);

// "address:port" of the peer, or an empty text when unknown.
QString peerName(qintptr descriptor);

} // namespace broadcast::rawsocket
