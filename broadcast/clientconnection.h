#pragma once

#include "broadcast/framereader.h"
#include "broadcast/httpresponses.h"
#include "broadcast/pendingoutput.h"
#include "broadcast/requestreader.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

namespace broadcast {

class AccessPolicy;
class OutputBudget;

// One client on its own descriptor, from the opening handshake to the end:
// it answers pings and closes, skips what else the client sends, and writes
// whole frames straight to the system, keeping only what the system could
// not take yet.
class ClientConnection : public QObject
{
    Q_OBJECT

public:
    // Takes the descriptor over; `greeting` is the first frame it sends once
    // the handshake succeeds. A handshake, and the sending of a close, that
    // take longer than `timeoutMs` end the connection.
    //
    // Until it upgrades, the connection answers plain HTTP requests from
    // `resources` (none when null), one after the other on the same
    // connection; each request, from its first byte, and the sending of each
    // answer have `timeoutMs` too. Between requests the connection waits
    // `keepAliveMs` for the next (`timeoutMs` when 0), so that a scraper
    // keeps it from one scrape to the next. `resources` must outlive the
    // connection.
    //
    // What it keeps unsent counts against `budget`, if given; its answers to
    // pings stop when the budget is spent. Every request, plain or upgrade,
    // is answered only when `access`, if given, allows it.
    ClientConnection(qintptr descriptor, const QByteArray& serverName, const QByteArray& greeting,
                     int timeoutMs, QObject* parent = nullptr,
                     const HttpResources* resources = nullptr, int keepAliveMs = 0,
                     OutputBudget* budget = nullptr, const AccessPolicy* access = nullptr);
    ~ClientConnection() override;

    // Sends a frame, after any still unsent; does nothing unless open.
    void send(const QByteArray& frame);

    // For sending from another thread: true when a frame may go straight to
    // the descriptor (open, nothing unsent). Hand the result of that send to
    // `sent`, back on the connection's thread.
    bool canSendDirectly() const { return state == State::Open && pending.isEmpty(); }
    qintptr socketDescriptor() const { return descriptor; }
    void sent(const QByteArray& frame, qint64 result);

    // Bytes sent but not yet taken by the system.
    qint64 pendingBytes() const { return pending.size(); }

    QString peerName() const { return peer; }

    // Ends the connection for the server's own reasons: an open one after
    // what is still unsent, with a close frame of `code`, then lingers for
    // the client's answer; one still in its handshake at once.
    void goAway(quint16 code);

    // Ends the connection now, lingering or not.
    void end() { finish(); }

    // Incoming data messages larger than this end the connection.
    static constexpr qint64 kMaxIncomingMessageBytes = 64 * 1024;

    // After turning a client away (a bad request, a frame it should not have
    // sent) or going away, the server sends nothing more but goes on
    // reading, and throwing away, what the client still sends, until it
    // goes or for this long at most: closing with its bytes unread would
    // reset the connection and could take the answer with it.
    static constexpr int kLingerMs = 2000;

signals:
    // The handshake succeeded and the greeting is on its way.
    void opened();
    // Everything is sent; the connection only waits for the client to go,
    // for kLingerMs at most. Emitted from the event loop, before closed().
    void lingering();
    // The connection is over; emitted once, from the event loop.
    void closed();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    enum class State
    {
        Handshaking,
        Open,
        Closing,   // sending the last bytes
        Lingering, // all sent, reading until the client goes
        Closed
    };

    void onReadable();
    void onWritable();
    void readHandshake(const char* data, qsizetype size);
    // False when the request just read is refused; the refusal is then on its way.
    bool admitted();
    void answerRequests();
    void answerPlain(const HttpAnswer& answer);
    bool readingRequests() const;
    void restartTimer(int ms);
    void timeNextRequest();
    void readFrames(const char* data, qsizetype size);
    void write(const QByteArray& bytes);
    // Sends the last bytes, then closes; with `linger` after a while of
    // reading what the client still sends.
    void closeAfter(const QByteArray& lastBytes, bool linger);
    void lastBytesSent();
    // Hands what it can of the unsent bytes to the system and closes at
    // once, without a closed() signal.
    void flushAndClose();
    void finish();

    qintptr descriptor;
    QByteArray serverName;
    QByteArray greeting;
    QString peer;
    State state = State::Handshaking;
    QSocketNotifier* readable = nullptr;
    QSocketNotifier* writable = nullptr;
    std::unique_ptr<RequestReader> handshakeRequest; // while the handshake lasts
    OutputBudget* budget;
    const AccessPolicy* access;
    PendingOutput pending;
    bool lingerAfterClose = false;
    FrameReader frames{kMaxIncomingMessageBytes};
    int timeoutMs;
    int timer = 0;
    const HttpResources* resources;
    int keepAliveMs;
    bool idle = false; // answered, and nothing of the next request yet
    QByteArray unread; // what follows a plain request whose answer is still going out
    bool answersQueued = false;
};

} // namespace broadcast
