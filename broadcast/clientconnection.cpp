#include "broadcast/clientconnection.h"

#include "broadcast/accesspolicy.h"
#include "broadcast/handshake.h"
#include "broadcast/outputbudget.h"
#include "broadcast/rawsocket.h"
#include "broadcast/serverframes.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <utility>

namespace broadcast {

namespace {

// Read at most this much per wake-up, so that one client sending without
// pause cannot hold up the others.
constexpr qint64 kReadChunkBytes = 16 * 1024;
constexpr int kReadChunksPerWakeUp = 16;
constexpr qsizetype kMaxPongBacklogBytes = 64 * 1024;
// Plain requests answered in one go; more wait for the event loop's next
// turn, so that a client pipelining without end holds up no one.
constexpr int kRequestsPerTurn = 16;

} // namespace

ClientConnection::ClientConnection(qintptr descriptor, const QByteArray& serverName,
                                   const QByteArray& greeting, int timeoutMs, QObject* parent,
                                   const HttpResources* resources, int keepAliveMs,
                                   OutputBudget* budget, const AccessPolicy* access)
    : QObject(parent), descriptor(descriptor), serverName(serverName), greeting(greeting),
      peer(rawsocket::peerName(descriptor)), handshakeRequest(std::make_unique<RequestReader>()),
      budget(budget), access(access), pending(budget), timeoutMs(timeoutMs), resources(resources),
      keepAliveMs(keepAliveMs > 0 ? keepAliveMs : timeoutMs)
{
    if (!rawsocket::prepare(descriptor)) {
        finish();
        return;
    }
    readable = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(readable, &QSocketNotifier::activated, this, &ClientConnection::onReadable);
    timer = startTimer(timeoutMs);
}

ClientConnection::~ClientConnection()
{
    // The notifiers go before the descriptor they watch.
    flushAndClose();
}

void ClientConnection::send(const QByteArray& frame)
{
    if (state == State::Open)
        write(frame);
}

void ClientConnection::goAway(quint16 code)
{
    if (state == State::Open)
        closeAfter(closeFrame(code), true);
    else if (state == State::Handshaking)
        finish();
}

void ClientConnection::flushAndClose()
{
    if (state == State::Closed)
        return;
    // What the system takes at once of the rest; nothing is waited for.
    while (!pending.isEmpty()) {
        const qsizetype size = pending.frontSize();
        const qint64 sent = rawsocket::sendSome(descriptor, pending.front(), size);
        if (sent <= 0)
            break;
        pending.consume(sent);
        if (sent < size)
            break;
    }
    pending.clear();
    if (timer)
        killTimer(timer);
    timer = 0;
    delete readable;
    readable = nullptr;
    delete writable;
    writable = nullptr;
    rawsocket::close(descriptor);
    state = State::Closed;
}

void ClientConnection::timerEvent(QTimerEvent* event)
{
    // Too long to finish the handshake, to take the last bytes of a close,
    // or to go after them.
    if (event->timerId() == timer)
        finish();
}

void ClientConnection::onReadable()
{
    char buffer[kReadChunkBytes];
    for (int chunk = 0; chunk < kReadChunksPerWakeUp && state != State::Closed; ++chunk) {
        // Between plain requests nothing more is read while an answer is
        // on its way: a client that asks without reading holds one answer,
        // and one that stops sending once it has asked still gets it.
        if (state == State::Handshaking && !readingRequests()) {
            readable->setEnabled(false);
            return;
        }
        const qint64 got = rawsocket::receiveSome(descriptor, buffer, sizeof buffer);
        if (got == rawsocket::kWouldBlock)
            return;
        if (got <= 0) {
            // The end of the peer's stream or a broken connection.
            finish();
            return;
        }
        if (state == State::Handshaking)
            readHandshake(buffer, got);
        else if (state == State::Open)
            readFrames(buffer, got);
        // While closing, what still arrives is of no interest.
    }
}

void ClientConnection::readHandshake(const char* data, qsizetype size)
{
    // Plain requests are answered in turn, each once the answer before it
    // is out; what follows waits in `unread` meanwhile. An upgrade, or a
    // request refused, ends the turns.
    if (idle && size > 0) {
        // The next request has begun: it has the request time from here.
        idle = false;
        restartTimer(timeoutMs);
    }
    qsizetype at = 0;
    bool answeredOut = false; // an answer went out whole
    for (int answered = 0; state == State::Handshaking; ++answered) {
        if (!pending.isEmpty() || answered == kRequestsPerTurn) {
            unread = QByteArray(data + at, size - at);
            if (pending.isEmpty() && !answersQueued) {
                answersQueued = true;
                QMetaObject::invokeMethod(this, &ClientConnection::answerRequests,
                                          Qt::QueuedConnection);
            }
            break;
        }
        const qsizetype used = handshakeRequest->read(data + at, size - at);
        at += used;
        // Who may have an answer is decided before any other answer is given.
        if (handshakeRequest->status() == RequestReader::Status::Complete && !admitted())
            break;
        if (resources && handshakeRequest->status() == RequestReader::Status::Complete) {
            if (const std::optional<HttpAnswer> answer =
                    answerPlainRequest(handshakeRequest->request(), *resources, serverName)) {
                handshakeRequest = std::make_unique<RequestReader>();
                answerPlain(*answer);
                answeredOut = pending.isEmpty();
                continue;
            }
        }
        const Handshake handshake = answerHandshake(*handshakeRequest, serverName);
        if (handshake.outcome == Handshake::Outcome::Incomplete)
            break;
        handshakeRequest.reset();
        if (handshake.outcome == Handshake::Outcome::Rejected) {
            closeAfter(handshake.response, true);
            break;
        }
        if (timer)
            killTimer(timer);
        timer = 0;
        state = State::Open;
        write(handshake.response + greeting);
        if (state != State::Open)
            return;
        emit opened();
        if (at < size)
            readFrames(data + at, size - at);
        return;
    }
    if (state == State::Handshaking && answeredOut && pending.isEmpty())
        timeNextRequest();
    if (state == State::Handshaking && readable)
        readable->setEnabled(readingRequests());
}

bool ClientConnection::admitted()
{
    const Access allowed =
        access ? access->decide(accessRequestOf(handshakeRequest->request())) : Access::Allowed;
    if (allowed == Access::Allowed)
        return true;
    // Never the request itself: its target may hold a token.
    if (allowed == Access::ForeignOrigin) {
        qInfo().noquote() << "Refused a client from" << peer << ": origin"
                          << originForLog(accessRequestOf(handshakeRequest->request()))
                          << "is not allowed";
    } else {
        qInfo().noquote() << "Refused a client from" << peer << ": no valid token";
    }
    handshakeRequest.reset();
    closeAfter(refusalResponse(allowed), true);
    return false;
}

void ClientConnection::answerRequests()
{
    answersQueued = false;
    const QByteArray rest = std::exchange(unread, QByteArray());
    readHandshake(rest.constData(), rest.size());
}

bool ClientConnection::readingRequests() const
{
    return pending.isEmpty() && !answersQueued && unread.isEmpty();
}

void ClientConnection::answerPlain(const HttpAnswer& answer)
{
    if (answer.close) {
        // Nothing after it is read, but the client may still be sending.
        closeAfter(answer.response, true);
        return;
    }
    write(answer.response);
    // An answer the client does not take has the request time to go out.
    if (state == State::Handshaking && !pending.isEmpty())
        restartTimer(timeoutMs);
}

void ClientConnection::timeNextRequest()
{
    idle = handshakeRequest->size() == 0 && unread.isEmpty();
    restartTimer(idle ? keepAliveMs : timeoutMs);
}

void ClientConnection::restartTimer(int ms)
{
    if (timer)
        killTimer(timer);
    timer = startTimer(ms);
}

void ClientConnection::readFrames(const char* data, qsizetype size)
{
    QList<ClientRequest> requests;
    frames.read(data, size, requests);
    for (const ClientRequest& request : std::as_const(requests)) {
        switch (request.kind) {
        case ClientRequest::Kind::Pong:
            // A client that pings without reading would make us hold every
            // answer; while it is this far behind, its pings go unanswered.
            if (pending.size() <= kMaxPongBacklogBytes &&
                (!budget || budget->room() >= request.payload.size() + 2))
                write(pongFrame(request.payload));
            break;
        case ClientRequest::Kind::Close:
            // The client has said it sends nothing more.
            closeAfter(closeFrame(request.code), false);
            return;
        case ClientRequest::Kind::Fail:
            closeAfter(closeFrame(request.code), true);
            return;
        }
    }
}

void ClientConnection::write(const QByteArray& bytes)
{
    if (!pending.isEmpty()) {
        pending.append(bytes);
        return;
    }
    sent(bytes, rawsocket::sendSome(descriptor, bytes.constData(), bytes.size()));
}

void ClientConnection::sent(const QByteArray& bytes, qint64 result)
{
    if (result == rawsocket::kFailed) {
        finish();
        return;
    }
    const qint64 taken = result == rawsocket::kWouldBlock ? 0 : result;
    if (taken == bytes.size())
        return;
    // Kept until the system can take more.
    pending.append(bytes, taken);
    if (!writable) {
        writable = new QSocketNotifier(descriptor, QSocketNotifier::Write, this);
        connect(writable, &QSocketNotifier::activated, this, &ClientConnection::onWritable);
    }
    writable->setEnabled(true);
}

void ClientConnection::onWritable()
{
    while (!pending.isEmpty()) {
        const qsizetype size = pending.frontSize();
        const qint64 sent = rawsocket::sendSome(descriptor, pending.front(), size);
        if (sent == rawsocket::kFailed) {
            finish();
            return;
        }
        if (sent > 0)
            pending.consume(sent);
        if (sent < size)
            return;
    }
    // Drained: stop asking.
    writable->setEnabled(false);
    if (state == State::Closing) {
        lastBytesSent();
    } else if (state == State::Handshaking) {
        // A plain answer is out: the next request has its own time.
        timeNextRequest();
        answerRequests();
    }
}

void ClientConnection::closeAfter(const QByteArray& lastBytes, bool linger)
{
    // Nothing more is sent after the last bytes; the connection ends once
    // they are out, or when the timer runs out on a peer that takes none.
    state = State::Closing;
    lingerAfterClose = linger;
    write(lastBytes);
    if (state == State::Closed)
        return;
    if (pending.isEmpty()) {
        lastBytesSent();
        return;
    }
    if (timer)
        killTimer(timer);
    timer = startTimer(timeoutMs);
}

void ClientConnection::lastBytesSent()
{
    if (!lingerAfterClose || !rawsocket::shutdownSending(descriptor)) {
        finish();
        return;
    }
    // The client sees the end of the stream after the last bytes, and a
    // client that keeps sending cannot stretch the wait: it is not renewed.
    state = State::Lingering;
    if (timer)
        killTimer(timer);
    timer = startTimer(kLingerMs);
    QMetaObject::invokeMethod(this, &ClientConnection::lingering, Qt::QueuedConnection);
}

void ClientConnection::finish()
{
    if (state == State::Closed)
        return;
    flushAndClose();
    // Told from the event loop, so that a client found gone while a message
    // goes out to all does not change the list being walked.
    QMetaObject::invokeMethod(this, &ClientConnection::closed, Qt::QueuedConnection);
}

} // namespace broadcast
