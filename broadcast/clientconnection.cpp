#include "broadcast/clientconnection.h"

#include "broadcast/accesspolicy.h"
#include "broadcast/clientgate.h"
#include "broadcast/handshake.h"
#include "broadcast/httpanswer.h"
#include "broadcast/logthrottle.h"
#include "broadcast/outputbudget.h"
#include "broadcast/rawsocket.h"
#include "broadcast/serverframes.h"

#include <QDebug>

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

ClientConnection::ClientConnection(qintptr descriptor, const ClientSettings& settings,
                                   ConnectionLoop& loop, QObject* parent)
    : QObject(parent), descriptor(descriptor), settings(settings), loop(loop),
      requestReader(std::make_unique<RequestReader>()), pending(settings.budget),
      keepAliveMs(settings.keepAliveMs > 0 ? settings.keepAliveMs : settings.timeoutMs)
{
    const rawsocket::Peer from = rawsocket::peerOf(descriptor);
    address = from.address;
    if (!address.isEmpty())
        peer = QStringLiteral("%1:%2").arg(address).arg(from.port);
    if (settings.descriptorsOpen)
        ++*settings.descriptorsOpen;
    watched.descriptor = descriptor;
    watched.watcher = this;
    if (!rawsocket::prepare(descriptor) || !loop.readiness.update(watched, true, false)) {
        finish();
        return;
    }
    loop.deadlines.set(timer, settings.timeoutMs);
}

ClientConnection::~ClientConnection()
{
    // The notifiers go before the descriptor they watch.
    flushAndClose();
}

void ClientConnection::send(const QByteArray& frame)
{
    if (state == State::Open)
        write(frame, PendingOutput::Kind::Droppable);
}

void ClientConnection::goAway(quint16 code)
{
    if (state == State::Open)
        closeAfter(closeFrame(code), true);
    else if (state == State::Requesting)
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
    stopTimer();
    loop.readiness.remove(watched);
    rawsocket::close(descriptor);
    if (settings.descriptorsOpen)
        --*settings.descriptorsOpen;
    state = State::Closed;
}

void ClientConnection::expired()
{
    // Too long to finish the handshake, to take the last bytes of a close,
    // or to go after them.
    finish();
}

void ClientConnection::ready(bool readable, bool writable)
{
    if (writable && watched.write)
        onWritable();
    if (readable && watched.read && state != State::Closed)
        onReadable();
}

void ClientConnection::watch(bool read, bool write)
{
    if (state != State::Closed && !loop.readiness.update(watched, read, write))
        finish();
}

void ClientConnection::onReadable()
{
    char buffer[kReadChunkBytes];
    for (int chunk = 0; chunk < kReadChunksPerWakeUp && state != State::Closed; ++chunk) {
        // Between plain requests nothing more is read while an answer is
        // on its way: a client that asks without reading holds one answer,
        // and one that stops sending once it has asked still gets it.
        if (state == State::Requesting && !readingRequests()) {
            watch(false, watched.write);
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
        if (state == State::Requesting)
            readRequests(buffer, got);
        else if (state == State::Open)
            readFrames(buffer, got);
        // While closing, what still arrives is of no interest.
    }
}

void ClientConnection::readRequests(const char* data, qsizetype size)
{
    // Plain requests are answered in turn, each once the answer before it
    // is out; what follows waits in `unread` meanwhile. An upgrade, or a
    // request refused, ends the turns.
    if (idle && size > 0) {
        // The next request has begun: it has the request time from here.
        setIdle(false);
        restartTimer(settings.timeoutMs);
    }
    qsizetype at = 0;
    bool answeredOut = false; // an answer went out whole
    for (int answered = 0; state == State::Requesting; ++answered) {
        if (!pending.isEmpty() || answered == kRequestsPerTurn) {
            keepForLater(data + at, size - at);
            break;
        }
        at += requestReader->read(data + at, size - at);
        // Who may have an answer is decided before any other answer is given.
        if (requestReader->status() == RequestReader::Status::Complete && !admitted())
            break;
        if (settings.resources && requestReader->status() == RequestReader::Status::Complete) {
            if (const std::optional<HttpAnswer> answer = answerPlainRequest(
                    requestReader->request(), *settings.resources, settings.serverName)) {
                requestReader = std::make_unique<RequestReader>();
                answerPlain(*answer);
                answeredOut = pending.isEmpty();
                continue;
            }
        }
        const Handshake handshake = answerHandshake(*requestReader, settings.serverName);
        if (handshake.outcome == Handshake::Outcome::Incomplete)
            break;
        requestReader.reset();
        if (handshake.outcome == Handshake::Outcome::Rejected) {
            closeAfter(handshake.response, true);
            break;
        }
        if (!roomToOpen())
            break;
        upgrade(handshake.response, data + at, size - at);
        return;
    }
    if (state == State::Requesting && answeredOut && pending.isEmpty())
        timeNextRequest();
    if (state == State::Requesting)
        watch(readingRequests(), watched.write);
}

void ClientConnection::keepForLater(const char* data, qsizetype size)
{
    unread = QByteArray(data, size);
    if (pending.isEmpty() && !answersQueued) {
        answersQueued = true;
        QMetaObject::invokeMethod(this, &ClientConnection::answerRequests, Qt::QueuedConnection);
    }
}

void ClientConnection::upgrade(const QByteArray& response, const char* rest, qsizetype size)
{
    stopTimer();
    state = State::Open;
    write(response + settings.greeting);
    if (state != State::Open)
        return;
    emit opened();
    // Frames may have come with the request.
    if (size > 0)
        readFrames(rest, size);
}

bool ClientConnection::admitted()
{
    if (!settings.access)
        return true;
    const AccessRequest asked = accessRequestOf(requestReader->request());
    const Access allowed = settings.access->decide(asked);
    if (allowed == Access::Allowed)
        return true;
    // Never the request itself: its target may hold a token. A crowd of
    // refusals is summed up instead.
    const bool logged = !settings.refusedLog || settings.refusedLog->admit();
    if (logged && allowed == Access::ForeignOrigin) {
        qInfo().noquote() << "Refused a client from" << peer << ": origin" << originForLog(asked)
                          << "is not allowed";
    } else if (logged) {
        qInfo().noquote() << "Refused a client from" << peer << ": no valid token";
    }
    requestReader.reset();
    closeAfter(refusalResponse(allowed, settings.serverName), true);
    return false;
}

bool ClientConnection::roomToOpen()
{
    const ClientGate::Verdict verdict =
        settings.gate ? settings.gate->verdict(address) : ClientGate::Verdict::Open;
    if (verdict == ClientGate::Verdict::Open)
        return true;
    if (!settings.refusedLog || settings.refusedLog->admit()) {
        if (verdict == ClientGate::Verdict::Full)
            qInfo().noquote() << "Refused a client from" << peer << ":"
                              << settings.gate->clientLimit()
                              << "clients are connected, as many as there is room for";
        else
            qInfo().noquote() << "Refused a client from" << peer << ":"
                              << settings.gate->perAddressLimit()
                              << "clients from its address are connected, as many as one may have";
    }
    closeAfter(http::answerHead("503 Service Unavailable",
                                "Content-Length: 0\r\nConnection: close\r\n", settings.serverName),
               true);
    return false;
}

void ClientConnection::answerRequests()
{
    answersQueued = false;
    const QByteArray rest = std::exchange(unread, QByteArray());
    readRequests(rest.constData(), rest.size());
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
    if (state == State::Requesting && !pending.isEmpty())
        restartTimer(settings.timeoutMs);
}

void ClientConnection::timeNextRequest()
{
    setIdle(requestReader->size() == 0 && unread.isEmpty());
    restartTimer(idle ? keepAliveMs : settings.timeoutMs);
}

void ClientConnection::setIdle(bool now)
{
    if (idle == now)
        return;
    idle = now;
    emit idleChanged();
}

void ClientConnection::restartTimer(int ms)
{
    loop.deadlines.set(timer, ms);
}

void ClientConnection::stopTimer()
{
    loop.deadlines.clear(timer);
}

void ClientConnection::readFrames(const char* data, qsizetype size)
{
    QList<ClientRequest> requests;
    frames.read(data, size, requests);
    for (const ClientRequest& request : std::as_const(requests)) {
        // An answer that could not go out may have ended the connection.
        if (state != State::Open)
            return;
        switch (request.kind) {
        case ClientRequest::Kind::Pong:
            // A client that pings without reading would make us hold every
            // answer; while it is this far behind, its pings go unanswered.
            if (pending.size() <= kMaxPongBacklogBytes &&
                (!settings.budget || settings.budget->room() >= request.payload.size() + 2))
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

void ClientConnection::write(const QByteArray& bytes, PendingOutput::Kind kind)
{
    // Once closed, the descriptor's number may already be another's.
    if (state == State::Closed)
        return;
    if (!pending.isEmpty()) {
        pending.append(bytes, 0, kind);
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
    watch(watched.read, true);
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
    watch(watched.read, false);
    if (state == State::Closed)
        return;
    if (state == State::Closing) {
        lastBytesSent();
    } else if (state == State::Requesting) {
        // A plain answer is out: the next request has its own time.
        timeNextRequest();
        answerRequests();
    }
}

void ClientConnection::closeAfter(const QByteArray& lastBytes, bool linger)
{
    // Nothing more is sent after the last bytes; the connection ends once
    // they are out, or when the timer runs out on a peer that takes none.
    if (state == State::Closed)
        return;
    state = State::Closing;
    lingerAfterClose = linger;
    write(lastBytes);
    if (state == State::Closed)
        return;
    if (pending.isEmpty()) {
        lastBytesSent();
        return;
    }
    restartTimer(settings.timeoutMs);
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
    restartTimer(kLingerMs);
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
