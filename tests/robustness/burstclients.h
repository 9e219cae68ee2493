#pragma once

#include <QtGlobal>

#include <atomic>
#include <thread>

// Many WebSocket clients at once, on plain non-blocking sockets served by
// one thread: each connects, sends the opening handshake and then reads
// and discards all it is sent, until they are all closed together. The
// destructor closes them and joins the thread.
//
// Clients told not to keep reading stop once they have the answer to their
// handshake; with a small receive buffer, set before connecting so that the
// system cannot soak up what they leave, they make the agent keep it.
class BurstClients
{
public:
    BurstClients(quint16 port, int count, int receiveBuffer = 0, bool keepReading = true);
    ~BurstClients();
    BurstClients(const BurstClients&) = delete;
    BurstClients& operator=(const BurstClients&) = delete;

    int upgraded() const { return upgradedCount; } // handshakes answered with 101
    int failed() const { return failedCount; }     // connections refused or closed early
    bool isDone() const { return done; }           // all sockets closed, thread ending
    // Of clients that stopped reading, the bytes their systems hold unread
    // for them, summed every half second or so once all are in; -1 before.
    qint64 unreadBytes() const { return unreadCount; }
    void closeAll();

private:
    void serve(quint16 port, int count, int receiveBuffer, bool keepReading);

    std::atomic<int> upgradedCount{0};
    std::atomic<int> failedCount{0};
    std::atomic<qint64> unreadCount{-1};
    std::atomic<bool> closing{false};
    std::atomic<bool> done{false};
    std::thread thread;
};
