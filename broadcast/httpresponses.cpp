#include "broadcast/httpresponses.h"

#include "broadcast/handshake.h"
#include "broadcast/httprequest.h"

#include <QDateTime>
#include <QLocale>

namespace broadcast {

namespace {

QByteArray httpDate()
{
    return QLocale::c()
               .toString(QDateTime::currentDateTimeUtc(),
                         QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"))
               .toLatin1() +
           " GMT";
}

HttpAnswer respond(const QByteArray& status, const QByteArray& contentType, const QByteArray& body,
                   bool withBody, bool close, const QByteArray& serverName,
                   const QByteArray& extra = {})
{
    HttpAnswer answer;
    answer.close = close;
    answer.response.reserve(256 + (withBody ? body.size() : 0));
    answer.response += "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType +
                       "\r\nContent-Length: " + QByteArray::number(body.size()) +
                       "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n" +
                       extra + "Date: " + httpDate() + "\r\nServer: " + serverName + "\r\n";
    if (close)
        answer.response += "Connection: close\r\n";
    answer.response += "\r\n";
    if (withBody)
        answer.response += body;
    return answer;
}

HttpAnswer respondText(const QByteArray& status, bool withBody, bool close,
                       const QByteArray& serverName, const QByteArray& extra = {})
{
    return respond(status, "text/plain; charset=utf-8", status.mid(4) + '\n', withBody, close,
                   serverName, extra);
}

// A target the resources could match: an absolute path of visible ASCII.
bool isPlainPath(const QByteArray& target)
{
    if (!target.startsWith('/'))
        return false;
    for (const char c : target)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}

} // namespace

std::optional<HttpAnswer> answerPlainRequest(const QByteArray& received,
                                             const HttpResources& resources,
                                             const QByteArray& serverName, qsizetype& consumed)
{
    const qsizetype end = requestHeadEnd(received);
    if (end < 0 || end > kMaxHandshakeBytes)
        return std::nullopt;
    const std::optional<HttpRequest> request = parseHttpRequest(received.left(end));
    if (!request || fieldListHasToken(request->upgrade, "websocket"))
        return std::nullopt;
    consumed = end;

    // HTTP/1.1 keeps the connection unless told otherwise, 1.0 only when asked.
    const bool close =
        fieldListHasToken(request->connection, "close") ||
        (request->minorVersion == 0 && !fieldListHasToken(request->connection, "keep-alive")) ||
        request->hasBody; // a body we do not read would be taken for a request
    if (request->minorVersion >= 1 && request->hosts != 1)
        return respondText("400 Bad Request", true, true, serverName);
    const bool head = request->method == "HEAD";
    if (request->method != "GET" && !head)
        return respondText("405 Method Not Allowed", true, true, serverName,
                           "Allow: GET, HEAD\r\n");
    if (!isPlainPath(request->target))
        return respondText("400 Bad Request", !head, true, serverName);

    const qsizetype query = request->target.indexOf('?');
    const QByteArray path = query < 0 ? request->target : request->target.left(query);
    // A 1.0 client that asked to keep the connection is told it is kept.
    const QByteArray keepAlive =
        !close && request->minorVersion == 0 ? "Connection: keep-alive\r\n" : "";
    const auto found = resources.constFind(path);
    if (found == resources.constEnd())
        return respondText("404 Not Found", !head, close, serverName, keepAlive);
    const HttpResource& resource = found.value();
    return respond("200 OK", resource.contentType,
                   resource.render ? resource.render() : resource.body, !head, close, serverName,
                   keepAlive);
}

} // namespace broadcast
