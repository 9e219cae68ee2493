#pragma once

#include "broadcast/connectionloop.h"
#include "broadcast/framereader.h"
#include "broadcast/httpresponses.h"
#include "broadcast/pendingoutput.h"
#include "broadcast/requestreader.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace broadcast {

class AccessPolicy;
class ClientGate;
class LogThrottle;
class OutputBudget;

// How a connection answers, shared by all connections of a server.
struct ClientSettings
{
    QByteArray serverName; // for the handshake's Server field
    QByteArray greeting;   // the first frame once the handshake succeeds
    // A handshake, and the sending of a close, that take longer end the
    // connection; so do a plain request, from its first byte, and the
    // sending of its answer.
    int timeoutMs = 10000;
    // Plain requests are answered from these, one after the other on the
    // same connection (none when null); they must outlive the connection.
    const HttpResources* resources = nullptr;
    // How long a connection waits for the next plain request; timeoutMs when 0.
    int keepAliveMs = 0;
    // What a connection keeps unsent counts against this, if given; its
    // answers to pings stop when the budget is spent.
    OutputBudget* budget = nullptr;
    // Every request, plain or upgrade, is answered only when this allows it.
    const AccessPolicy* access = nullptr;
    // Lines about refused clients pass this first, if given.
    LogThrottle* refusedLog = nullptr;
    // An upgrade it does not let open is answered with 503, if given.
    const ClientGate* gate = nullptr;
    // Counts the connections' descriptors while they are open, if given.
    qint64* descriptorsOpen = nullptr;
};

// One client on its own descriptor, from the opening handshake to the end:
// it answers pings and closes, skips what else the client sends, and writes
// whole frames straight to the system, keeping only what the system could
// not take yet.
class ClientConnection : public QObject, private ReadyWatcher, private Expiring
{
    Q_OBJECT

public:
    // Takes the descriptor over and waits on it in `loop`, which, like what
    // the settings point to, must outlive the connection. Until it upgrades,
    // the connection answers plain HTTP requests; between them it waits
    // for the next, so that a scraper keeps it from one scrape to the next.
    ClientConnection(qintptr descriptor, const ClientSettings& settings, ConnectionLoop& loop,
                     QObject* parent = nullptr);
    ~ClientConnection() override;

    // Sends a frame, after any still unsent; does nothing unless open.
    // While it waits, the frame may be dropped again (`dropNewest`).
    void send(const QByteArray& frame);
    // Lets go of frames waiting to be sent, the newest first, until at
    // least `wanted` bytes are freed or none but the one begun is left;
    // returns how many frames went.
    int dropNewest(qint64 wanted) { return pending.dropNewest(wanted); }

    // For sending from another thread: true when a frame may go straight to
    // the descriptor (open, nothing unsent). Hand the result of that send to
    // `sent`, back on the connection's thread.
    bool canSendDirectly() const { return state == State::Open && pending.isEmpty(); }
    qintptr socketDescriptor() const { return descriptor; }
    void sent(const QByteArray& frame, qint64 result);

    // Bytes sent but not yet taken by the system.
    qint64 pendingBytes() const { return pending.size(); }

    QString peerName() const { return peer; }
    // The peer's address alone, as text.
    QString peerAddress() const { return address; }

    // Ends the connection for the server's own reasons: an open one after
    // what is still unsent, with a close frame of `code`, then lingers for
    // the client's answer; one still in its handshake at once.
    void goAway(quint16 code);

    // Ends the connection now, lingering or not.
    void end() { finish(); }

    // Between plain requests: answered, and nothing of the next one yet.
    bool isIdle() const { return idle; }
    // Open: upgraded, and neither closing nor closed.
    bool isOpen() const { return state == State::Open; }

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
    // isIdle() changed; emitted as it happens.
    void idleChanged();

private:
    enum class State
    {
        Requesting, // plain requests, or the upgrade, not yet made
        Open,
        Closing,   // sending the last bytes
        Lingering, // all sent, reading until the client goes
        Closed
    };

    void ready(bool readable, bool writable) override;
    void expired() override;
    void onReadable();
    void onWritable();
    // Answers plain requests as they complete, until one upgrades.
    void readRequests(const char* data, qsizetype size);
    // What follows a request whose answer is still going out.
    void keepForLater(const char* data, qsizetype size);
    // Opens the connection with `response` and the greeting; `rest` came
    // after the request.
    void upgrade(const QByteArray& response, const char* rest, qsizetype size);
    // False when the request just read is refused; the refusal is then on its way.
    bool admitted();
    // False when the gate has no room for one more client; the 503 is then on its way.
    bool roomToOpen();
    void answerRequests();
    void answerPlain(const HttpAnswer& answer);
    bool readingRequests() const;
    void restartTimer(int ms);
    void stopTimer();
    void setIdle(bool now);
    void watch(bool read, bool write);
    void timeNextRequest();
    void readFrames(const char* data, qsizetype size);
    void write(const QByteArray& bytes, PendingOutput::Kind kind = PendingOutput::Kind::Kept);
    // Sends the last bytes, then closes; with `linger` after a while of
    // reading what the client still sends.
    void closeAfter(const QByteArray& lastBytes, bool linger);
    void lastBytesSent();
    // Hands what it can of the unsent bytes to the system and closes at
    // once, without a closed() signal.
    void flushAndClose();
    void finish();

    qintptr descriptor;
    const ClientSettings settings;
    ConnectionLoop& loop;
    QString address;
    QString peer;
    State state = State::Requesting;
    ReadinessSet::Watch watched;
    Deadlines::Ticket timer{this};
    std::unique_ptr<RequestReader> requestReader; // until the upgrade
    PendingOutput pending;
    bool lingerAfterClose = false;
    FrameReader frames{kMaxIncomingMessageBytes};
    int keepAliveMs;
    bool idle = false; // answered, and nothing of the next request yet
    QByteArray unread; // what follows a plain request whose answer is still going out
    bool answersQueued = false;
};

} // namespace broadcast
