#pragma once

#include "broadcast/requestreader.h"

#include <QByteArray>
#include <QHash>

#include <functional>
#include <optional>

namespace broadcast {

// The methods the port answers, named by every 405 in its Allow field.
constexpr char kAllowedMethods[] = "GET, HEAD";

// How a resource's body may be coded.
enum class Compression
{
    None,
    GzipWhenAccepted, // to a client whose Accept-Encoding accepts gzip
};

// Something the port serves over plain HTTP: fixed bytes, or bytes rendered
// afresh for every request.
struct HttpResource
{
    QByteArray contentType;
    QByteArray body;
    std::function<QByteArray()> render; // when set, used instead of `body`
    // More header fields of its answers, each line ending in CRLF.
    QByteArray fields = {};
    Compression compression = Compression::None;
};

// The resources by path ("/", "/metrics"); a query string is no part of the path.
using HttpResources = QHash<QByteArray, HttpResource>;

struct HttpAnswer
{
    QByteArray response; // status line, fields and body
    bool close = false;  // nothing more is read; the connection ends once it is out
};

// Answers a request that does not ask for the WebSocket upgrade: GET and
// HEAD of a resource, 404 for other paths, 405 with Allow for other methods,
// 400 for a target that is not a plain path (or one in absolute form) or an
// HTTP/1.1 request without exactly one Host. A resource that may be gzipped
// is, when the request's Accept-Encoding accepts it, and its every answer
// says Vary: Accept-Encoding. Empty when the request asks for the upgrade or is not
// HTTP/1.0 or 1.1: the handshake answers those.
std::optional<HttpAnswer> answerPlainRequest(const HttpRequest& request,
                                             const HttpResources& resources,
                                             const QByteArray& serverName);

} // namespace broadcast
