#pragma once

#include <QByteArray>

// Every answer the port gives, plain, refusal or upgrade, has its head made
// here, so that each carries the same fields besides its own.
namespace broadcast::http {

// "HTTP/1.1 `status`", then `fields` (each line ending in CRLF), then the
// fields every answer carries (no caching, no sniffing of the type, the
// date, `serverName` as the Server), and the blank line. The body, if any,
// follows it.
QByteArray answerHead(const QByteArray& status, const QByteArray& fields,
                      const QByteArray& serverName);

} // namespace broadcast::http
