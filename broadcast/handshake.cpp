/*
 * Turns what a RequestReader has parsed into the server's reply to a WebSocket opening. The
 * reader's status is settled first, and only a complete request has its fields checked, in an
 * order that decides which refusal a client gets. Refusals share one builder, while acceptance
 * derives its proof from the client's key. Nothing is sent or closed here: the caller acts on the
 * returned outcome, response and consumed count.
 */
#include "broadcast/handshake.h"

#include "broadcast/httpanswer.h"
#include "broadcast/httpresponses.h"
#include "broadcast/httpsyntax.h"

#include <QCryptographicHash>
#include <QList>

namespace broadcast {

namespace {

// Joined to the client's key to prove that the server speaks WebSocket.
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// `extra` goes directly before Content-Length, so each line in it must end in CRLF.
Handshake rejected(const QByteArray& status, qsizetype consumed, const QByteArray& serverName,
                   const QByteArray& extra = {}, const QByteArray& connection = "close")
{
    Handshake handshake;
    handshake.outcome = Handshake::Outcome::Rejected;
    handshake.response = http::answerHead(
        status, extra + "Content-Length: 0\r\nConnection: " + connection + "\r\n", serverName);
    handshake.consumed = consumed;
    return handshake;
}

// The major number is compared first, so 2.0 passes although its minor is 0, while 1.0 fails.
bool isHttp11OrLater(const QByteArray& text)
{
    const std::optional<http::Version> version = http::versionOf(text);
    return version && (version->major > 1 || (version->major == 1 && version->minor >= 1));
}

bool isKey(const QByteArray& key)
{
    // Sixteen bytes take 24 characters with their padding, which the
    // decoder does not insist on.
    const auto decoded =
        QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors);
    // Both sizes are needed: 22 characters without the "==" also decode to 16 bytes, and 24
    // characters without padding decode to 18.
    return key.size() == 24 && decoded && decoded.decoded.size() == 16;
}

} // namespace

Handshake answerHandshake(const RequestReader& reader, const QByteArray& serverName)
{
    const qsizetype consumed = reader.size();
    switch (reader.status()) {
    case RequestReader::Status::Incomplete:
        // The default result: Incomplete, no response and nothing consumed.
        return {};
    case RequestReader::Status::TooLarge:
        return rejected("431 Request Header Fields Too Large", consumed, serverName);
    case RequestReader::Status::Malformed:
        return rejected("400 Bad Request", consumed, serverName);
    case RequestReader::Status::Complete:
        break;
    }

    const HttpRequest& request = reader.request();
    if (request.method != "GET")
        return rejected("405 Method Not Allowed", consumed, serverName,
                        QByteArray("Allow: ") + kAllowedMethods + "\r\n");
    // The counts must be exactly one, so a repeated Host or key is refused just like an absent
    // one.
    if (!isHttp11OrLater(request.version) || request.hosts != 1 ||
        !http::listHasToken(request.upgrade, "websocket") ||
        !http::listHasToken(request.connection, "upgrade") || request.keys != 1 ||
        !isKey(request.key))
        return rejected("400 Bad Request", consumed, serverName);
    // The protocol it requires is named, and a Connection field names the
    // Upgrade field, so that no proxy forwards it as one of its own.
    if (!http::listHasToken(request.webSocketVersion, "13"))
        return rejected("426 Upgrade Required", consumed, serverName,
                        "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n", "Upgrade, close");

    // The key is hashed as the base64 text received, not as its 16 decoded bytes. The 20-byte
    // digest becomes 28 characters.
    const QByteArray accept =
        QCryptographicHash::hash(request.key + kAcceptGuid, QCryptographicHash::Sha1).toBase64();
    Handshake handshake;
    handshake.outcome = Handshake::Outcome::Accepted;
    handshake.response = http::answerHead("101 Switching Protocols",
                                          "Upgrade: websocket\r\n"
                                          "Connection: Upgrade\r\n"
                                          "Sec-WebSocket-Accept: " +
                                              accept + "\r\n",
                                          serverName);
    handshake.consumed = consumed;
    return handshake;
}

// Each call parses from the start with a fresh reader, so `received` must begin at the request's
// first byte and hold everything since, not just the latest piece.
Handshake answerHandshake(const QByteArray& received, const QByteArray& serverName)
{
    RequestReader reader;
    reader.read(received.constData(), received.size());
    return answerHandshake(reader, serverName);
}

} // namespace broadcast
