#pragma once

#include <QByteArray>
#include <QHash>

#include <functional>
#include <optional>

namespace broadcast {

// Something the port serves over plain HTTP: fixed bytes, or bytes rendered
// afresh for every request.
struct HttpResource
{
    QByteArray contentType;
    QByteArray body;
    std::function<QByteArray()> render; // when set, used instead of `body`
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
// 400 for a target that is not a plain path. Empty while the head at the
// start of `received` is incomplete, when it is too long or not HTTP/1.x at
// all, and when it asks for the upgrade: the handshake answers those.
// `consumed` is set to the bytes the request took up.
std::optional<HttpAnswer> answerPlainRequest(const QByteArray& received,
                                             const HttpResources& resources,
                                             const QByteArray& serverName, qsizetype& consumed);

} // namespace broadcast
