#pragma once

#include <QByteArray>

namespace broadcast {

// Frames as a server sends them: whole (never fragmented) and unmasked.
// A message is framed once and the same bytes go to every client.

// A text frame carrying the UTF-8 text as it stands.
QByteArray textFrame(const QByteArray& utf8);

// The answer to a ping: a pong with the same application data.
QByteArray pongFrame(const QByteArray& payload);

// A close frame; with a code of 0 it carries no status at all.
QByteArray closeFrame(quint16 code);

} // namespace broadcast
