#pragma once

#include "broadcast/requestreader.h"

#include <QByteArray>

namespace broadcast {

// The server's side of the WebSocket opening handshake, over the bytes a
// client has sent so far.
struct Handshake
{
    enum class Outcome
    {
        Incomplete, // the request has not ended yet: wait for more
        Accepted,   // answer with `response`; the connection is open
        Rejected,   // answer with `response`, then close
    };

    Outcome outcome = Outcome::Incomplete;
    QByteArray response;
    // Bytes of the input that the request took up; what follows is frames.
    qsizetype consumed = 0;
};

// Longest request accepted; a client still short of the blank line after
// this many bytes is rejected.
constexpr qsizetype kMaxHandshakeBytes = RequestReader::kMaxHeadBytes;

// Answers an upgrade request: a GET of HTTP/1.1 or later with a Host, an
// Upgrade naming "websocket", a Connection naming "Upgrade", a key of 16
// bytes in base64 and version 13. `serverName` goes into the Server field.
// Incomplete while the reader is.
Handshake answerHandshake(const RequestReader& reader, const QByteArray& serverName);

// The same over all the bytes a client has sent so far.
Handshake answerHandshake(const QByteArray& received, const QByteArray& serverName);

} // namespace broadcast
