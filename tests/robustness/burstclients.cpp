#include "burstclients.h"

#include "rawclient.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

struct Peer
{
    int fd = -1;
    bool sent = false;
    bool upgraded = false;
    QByteArray header;
};

// Loose bound: the clients live until closeAll or for this long at most,
// which is as long as ctest lets a test run.
constexpr qint64 kMaxLifeMs = 300000;
// Connections started but not yet answered, at most.
constexpr int kInFlight = 32;

} // namespace

BurstClients::BurstClients(quint16 port, int count, int receiveBuffer, bool keepReading)
    : thread([=] { serve(port, count, receiveBuffer, keepReading); })
{
}

BurstClients::~BurstClients()
{
    closeAll();
    if (thread.joinable())
        thread.join();
}

void BurstClients::closeAll()
{
    closing = true;
}

void BurstClients::serve(quint16 port, int count, int receiveBuffer, bool keepReading)
{
    const QByteArray request = handshakeRequest(port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    std::vector<Peer> peers(static_cast<size_t>(count));
    size_t started = 0;
    // Connects are paced so that the agent's listen queue never overflows:
    // a dropped SYN is retried only after a second or more, which would make
    // the burst as slow as the kernel's back-off rather than the agent.
    auto startMore = [&] {
        int inFlight = 0;
        for (size_t i = 0; i < started; ++i)
            inFlight += peers[i].fd >= 0 && !peers[i].upgraded;
        for (; started < peers.size() && inFlight < kInFlight; ++started, ++inFlight) {
            Peer& peer = peers[started];
            peer.fd = ::socket(AF_INET, SOCK_STREAM, 0);
            // Set before connecting, so that the window offered is small from the start.
            if (peer.fd >= 0 && receiveBuffer > 0)
                ::setsockopt(peer.fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
            // Not SOCK_NONBLOCK on the socket call: not every system has it.
            const bool nonBlocking =
                peer.fd >= 0 &&
                ::fcntl(peer.fd, F_SETFL, ::fcntl(peer.fd, F_GETFL) | O_NONBLOCK) == 0;
            if (!nonBlocking || (::connect(peer.fd, reinterpret_cast<const sockaddr*>(&address),
                                           sizeof address) != 0 &&
                                 errno != EINPROGRESS)) {
                ++failedCount;
                if (peer.fd >= 0)
                    ::close(peer.fd);
                peer.fd = -1;
            }
        }
    };

    QElapsedTimer life;
    life.start();
    std::vector<pollfd> polled;
    std::vector<Peer*> owners;
    char buffer[65536];
    int idlePasses = 0;
    while (!closing && life.elapsed() < kMaxLifeMs) {
        startMore();
        polled.clear();
        owners.clear();
        for (Peer& peer : peers) {
            if (peer.fd < 0 || (peer.upgraded && !keepReading))
                continue;
            polled.push_back({peer.fd, short(peer.sent ? POLLIN : POLLOUT), 0});
            owners.push_back(&peer);
        }
        if (polled.empty() && started == peers.size()) {
            if (keepReading)
                break;
            // All upgraded and silent: hold them until closeAll, summing
            // what their systems have taken for them now and then.
            if (idlePasses++ % 10 == 0) {
                qint64 unread = 0;
                for (const Peer& peer : peers) {
                    int queued = 0;
                    if (peer.fd >= 0 && ::ioctl(peer.fd, FIONREAD, &queued) == 0)
                        unread += queued;
                }
                unreadCount = unread;
            }
            ::poll(nullptr, 0, 50);
            continue;
        }
        if (::poll(polled.data(), polled.size(), 50) <= 0)
            continue;
        for (size_t i = 0; i < polled.size(); ++i) {
            Peer& peer = *owners[i];
            const short events = polled[i].revents;
            if (events == 0)
                continue;
            if (!peer.sent && (events & POLLOUT)) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(peer.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error == 0 && ::send(peer.fd, request.constData(), size_t(request.size()),
                                         MSG_NOSIGNAL) == request.size()) {
                    peer.sent = true;
                    continue;
                }
            } else if (peer.sent && (events & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::recv(peer.fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    if (!peer.upgraded) {
                        peer.header.append(buffer, int(qMin<ssize_t>(n, 64)));
                        if (peer.header.startsWith("HTTP/1.1 101")) {
                            peer.upgraded = true;
                            ++upgradedCount;
                        }
                    }
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    continue;
            } else {
                continue;
            }
            // Refused, reset or closed by the agent.
            ++failedCount;
            ::close(peer.fd);
            peer.fd = -1;
        }
    }
    for (Peer& peer : peers) {
        if (peer.fd >= 0)
            ::close(peer.fd);
    }
    done = true;
}
