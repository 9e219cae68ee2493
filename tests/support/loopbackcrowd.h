#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <vector>

// Many plain TCP connections to one loopback port, each sending nothing or
// the same few bytes once, held until they are reset together or the
// destructor closes them. Blocking sockets with bounded calls; it may run on
// a thread of its own, but not on two at once.
class LoopbackCrowd
{
public:
    explicit LoopbackCrowd(quint16 port, int timeoutMs = 3000);
    ~LoopbackCrowd();
    LoopbackCrowd(const LoopbackCrowd&) = delete;
    LoopbackCrowd& operator=(const LoopbackCrowd&) = delete;

    // Opens count more connections one after the other, each sending
    // firstBytes when there are any; stops at the first that fails, as the
    // peer then takes no more for now. Returns how many connected.
    int open(int count, const QByteArray& firstBytes = {});

    // Opens connections until there are total, never more than ahead beyond
    // what accepted() says the peer has taken, waiting (events processed)
    // while it is that far ahead, so that the peer's listen queue never
    // overflows (a dropped connect is retried only after a second). Gives
    // up once timeoutMs have passed; returns size().
    int openPaced(int total, const std::function<qint64()>& accepted, int ahead, int timeoutMs,
                  const QByteArray& firstBytes = {});

    int size() const { return static_cast<int>(fds.size()); }

    // Ends every connection with a reset (SO_LINGER of 0, then close), all
    // in one tight loop; returns how many.
    int resetAll();

    // Reads, without waiting, what each connection has been sent; returns
    // how many have been sent anything so far.
    int readAvailable();

private:
    quint16 port;
    int timeoutMs;
    std::vector<int> fds;
    std::vector<bool> answered;
};
