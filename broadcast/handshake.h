#pragma once

#include "broadcast/accesspolicy.h"

#include <QByteArray>

#include <optional>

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
    // What decides who may have an answer, once the request could be read;
    // the decision comes before any other answer.
    std::optional<AccessRequest> access;
};

// Longest request accepted; a client still short of the blank line after
// this many bytes is rejected.
constexpr qsizetype kMaxHandshakeBytes = 8192;

// Answers an upgrade request: a GET of HTTP/1.1 or later with a Host, an
// Upgrade naming "websocket", a Connection naming "Upgrade", a key of 16
// bytes in base64 and version 13. `serverName` goes into the Server field.
Handshake answerHandshake(const QByteArray& received, const QByteArray& serverName);

} // namespace broadcast
