/*
 * Holds a set of blocking client sockets to one loopback port. open adds connections, openPaced
 * calls it in batches as the peer accepts, and readAvailable and resetAll work on whatever is
 * held. The vectors fds and answered run in parallel, so they must grow and be cleared together.
 */
#include "loopbackcrowd.h"

#include <QDeadlineTimer>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

LoopbackCrowd::LoopbackCrowd(quint16 port, int timeoutMs) : port(port), timeoutMs(timeoutMs) {}

LoopbackCrowd::~LoopbackCrowd()
{
    for (int fd : fds)
        ::close(fd);
}

int LoopbackCrowd::open(int count, const QByteArray& firstBytes)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{};
    limit.tv_sec = timeoutMs / 1000;
    // The part below a second, in microseconds: 2500 ms gives 2 s and 500 * 1000 = 500000 us.
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    int opened = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            break;
        // The send limit also bounds connect.
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // A short send counts as a failure too, so each socket kept has sent all of firstBytes.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            (!firstBytes.isEmpty() && ::send(fd, firstBytes.constData(), size_t(firstBytes.size()),
                                             MSG_NOSIGNAL) != firstBytes.size())) {
            ::close(fd);
            break;
        }
        fds.push_back(fd);
        answered.push_back(false);
        ++opened;
    }
    return opened;
}

int LoopbackCrowd::openPaced(int total, const std::function<qint64()>& accepted, int ahead,
                             int timeoutMs, const QByteArray& firstBytes)
{
    // Bounds the whole call; the member of the same name, hidden here, still bounds each socket
    // operation inside open. A batch that stops early is tried again until this deadline.
    const QDeadlineTimer deadline(timeoutMs);
    constexpr int kBatch = 100;
    while (size() < total && !deadline.hasExpired()) {
        const bool caughtUp = QTest::qWaitFor([&] { return size() - accepted() < ahead; },
                                              int(qMax<qint64>(0, deadline.remainingTime())));
        if (caughtUp)
            open(qMin(kBatch, total - size()), firstBytes);
    }
    return size();
}

int LoopbackCrowd::resetAll()
{
    const linger hard{1, 0};
    for (int fd : fds) {
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd);
    }
    // Taken before the clear, after which size() is 0 and the destructor has nothing left to close
    // twice.
    const int count = size();
    fds.clear();
    answered.clear();
    return count;
}

int LoopbackCrowd::readAvailable()
{
    char buffer[4096];
    int count = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
        // Ends on 0 (closed by the peer) or -1 (nothing waiting or an error). The flag stays set,
        // so connections answered in earlier calls are counted again.
        while (::recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT) > 0)
            answered[i] = true;
        count += answered[i];
    }
    return count;
}
