#include "broadcast/clientconnection.h"

#include "broadcast/accesspolicy.h"
#include "broadcast/handshake.h"
#include "broadcast/outputbudget.h"
#include "broadcast/rawsocket.h"
#include "broadcast/serverframes.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QTimerEvent>

namespace broadcast {

namespace {

// Read at most this much per wake-up, so that one client sending without
// pause cannot hold up the others.
constexpr qint64 kReadChunkBytes = 16 * 1024;
constexpr int kReadChunksPerWakeUp = 16;
constexpr qsizetype kMaxPongBacklogBytes = 64 * 1024;

} // namespace

ClientConnection::ClientConnection(qintptr descriptor, const QByteArray& serverName,
                                   const QByteArray& greeting, int timeoutMs, OutputBudget* budget,
                                   const AccessPolicy* access, QObject* parent)
    : QObject(parent), descriptor(descriptor), serverName(serverName), greeting(greeting),
      peer(rawsocket::peerName(descriptor)), handshakeRequest(std::make_unique<RequestReader>()),
      budget(budget), access(access), pending(budget), timeoutMs(timeoutMs)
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
    const qsizetype used = handshakeRequest->read(data, size);
    const Handshake handshake = answerHandshake(*handshakeRequest, serverName);
    if (handshake.outcome == Handshake::Outcome::Incomplete)
        return;
    // Who may have an answer is decided before any other answer is given.
    const Access allowed = access && handshakeRequest->status() == RequestReader::Status::Complete
                               ? access->decide(accessRequestOf(handshakeRequest->request()))
                               : Access::Allowed;
    if (allowed != Access::Allowed) {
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
        return;
    }
    handshakeRequest.reset();
    if (handshake.outcome == Handshake::Outcome::Rejected) {
        closeAfter(handshake.response, true);
        return;
    }
    if (timer)
        killTimer(timer);
    timer = 0;
    state = State::Open;
    write(handshake.response + greeting);
    if (state != State::Open)
        return;
    emit opened();
    if (used < size)
        readFrames(data + used, size - used);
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
    if (state == State::Closing)
        lastBytesSent();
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
