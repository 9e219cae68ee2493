/*
 * Wraps the POSIX socket calls of a connection, turning errno into a few negative results and
 * repeating accepts, sends and receives that a signal interrupted. After acceptOne, prepare sets
 * the non-blocking mode that sendSome and receiveSome rely on to return kWouldBlock instead of
 * waiting.
 */
#include "broadcast/rawsocket.h"

#include <QHostAddress>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace broadcast::rawsocket {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0; // SO_NOSIGPIPE, set in prepare, does the same
#endif

// POSIX lets the two codes differ, so both are tested. Must run before another call can change
// errno.
bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

} // namespace

qintptr acceptOne(qintptr listening)
{
    for (;;) {
        const int fd = ::accept(int(listening), nullptr, nullptr);
        if (fd >= 0) {
            // Nothing the agent starts inherits a client.
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            return fd;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED: // gone before it was taken: the next one
        case EPROTO:
            continue;
        // Shortages that may pass, told apart from kFailed so that the caller can free a
        // descriptor and accept again.
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return kNoDescriptors;
        default:
            return wouldBlock() ? kWouldBlock : kFailed;
        }
    }
}

bool prepare(qintptr descriptor)
{
    const int fd = int(descriptor);
    // Read first so that O_NONBLOCK is added to the flags already set instead of replacing them.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    const int on = 1;
    // Messages are whole frames written at once: waiting to fill a segment
    // would only delay them.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#ifdef SO_NOSIGPIPE
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return true;
}

qint64 sendSome(qintptr descriptor, const char* data, qint64 size)
{
    for (;;) {
        const ssize_t sent = ::send(int(descriptor), data, size_t(size), kSendFlags);
        // A count below `size` is no error: the caller still has to send the bytes from there on.
        if (sent >= 0)
            return sent;
        if (errno == EINTR)
            continue;
        return wouldBlock() ? kWouldBlock : kFailed;
    }
}

qint64 receiveSome(qintptr descriptor, char* data, qint64 size)
{
    for (;;) {
        const ssize_t received = ::recv(int(descriptor), data, size_t(size), 0);
        if (received >= 0)
            return received;
        if (errno == EINTR)
            continue;
        return wouldBlock() ? kWouldBlock : kFailed;
    }
}

bool shutdownSending(qintptr descriptor)
{
    // Ends only the sending side; the descriptor stays open and must still be closed.
    return ::shutdown(int(descriptor), SHUT_WR) == 0;
}

void close(qintptr descriptor)
{
    ::close(int(descriptor));
}

Peer peerOf(qintptr descriptor)
{
    // Has room for an IPv4 or an IPv6 address; the family filled in tells which one it holds.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    Peer peer;
    peer.address = QHostAddress(reinterpret_cast<const sockaddr*>(&address)).toString();
    // The port is stored in network byte order: the bytes 0x1F 0x90 become 8080. Another family
    // leaves it 0.
    if (address.ss_family == AF_INET)
        peer.port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    else if (address.ss_family == AF_INET6)
        peer.port = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return peer;
}

QString peerName(qintptr descriptor)
{
    // An empty address stands for an unknown peer, so no lone ":0" is returned. An IPv6 address is
    // joined to its port without brackets.
    const Peer peer = peerOf(descriptor);
    return peer.address.isEmpty() ? QString()
                                  : QStringLiteral("%1:%2").arg(peer.address).arg(peer.port);
}

} // namespace broadcast::rawsocket
