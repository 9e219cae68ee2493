#include "broadcast/httpresponses.h"

#include "broadcast/acceptencoding.h"
#include "broadcast/gzip.h"
#include "broadcast/httpanswer.h"
#include "broadcast/httpsyntax.h"

namespace broadcast {

namespace {

HttpAnswer respond(const QByteArray& status, const QByteArray& contentType, const QByteArray& body,
                   bool withBody, bool close, const QByteArray& serverName,
                   const QByteArray& extra = {})
{
    HttpAnswer answer;
    answer.close = close;
    answer.response.reserve(256 + (withBody ? body.size() : 0));
    answer.response += http::answerHead(
        status,
        "Content-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\n" + extra + (close ? "Connection: close\r\n" : ""),
        serverName);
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

// "HTTP/1.x" with one digit for x; anything else is not ours to answer.
std::optional<int> minorVersionOf(const QByteArray& text)
{
    const std::optional<http::Version> version = http::versionOf(text);
    if (text.size() != 8 || !version || version->major != 1)
        return std::nullopt;
    return version->minor;
}

} // namespace

std::optional<HttpAnswer> answerPlainRequest(const HttpRequest& request,
                                             const HttpResources& resources,
                                             const QByteArray& serverName)
{
    const std::optional<int> minorVersion = minorVersionOf(request.version);
    if (!minorVersion || http::listHasToken(request.upgrade, "websocket"))
        return std::nullopt;
    // A body we do not read would be taken for the next request.
    const bool body = (!request.contentLength.isEmpty() && request.contentLength != "0") ||
                      !request.transferEncoding.isEmpty();

    // HTTP/1.1 keeps the connection unless told otherwise, 1.0 only when asked.
    const bool close =
        http::listHasToken(request.connection, "close") ||
        (*minorVersion == 0 && !http::listHasToken(request.connection, "keep-alive")) || body;
    // A HEAD is answered with the fields alone, whatever the answer.
    const bool head = request.method == "HEAD";
    if (*minorVersion >= 1 && request.hosts != 1)
        return respondText("400 Bad Request", !head, true, serverName);
    if (request.method != "GET" && !head)
        return respondText("405 Method Not Allowed", true, true, serverName,
                           QByteArray("Allow: ") + kAllowedMethods + "\r\n");
    if (!isPlainPath(request.target))
        return respondText("400 Bad Request", !head, true, serverName);

    const qsizetype query = request.target.indexOf('?');
    const QByteArray path = query < 0 ? request.target : request.target.left(query);
    // A 1.0 client that asked to keep the connection is told it is kept.
    const QByteArray keepAlive = !close && *minorVersion == 0 ? "Connection: keep-alive\r\n" : "";
    const auto found = resources.constFind(path);
    if (found == resources.constEnd())
        return respondText("404 Not Found", !head, close, serverName, keepAlive);
    const HttpResource& resource = found.value();
    QByteArray content = resource.render ? resource.render() : resource.body;
    QByteArray fields = resource.fields;
    if (resource.compression == Compression::GzipWhenAccepted) {
        // Caches must tell the codings apart, whichever this answer has.
        fields += "Vary: Accept-Encoding\r\n";
        // A HEAD is coded too: it has the Content-Length its GET would have.
        // Where zlib fails, the answer goes out plain.
        std::optional<QByteArray> coded;
        if (http::acceptsGzip(request.acceptEncoding))
            coded = gzipped(content);
        if (coded) {
            content = std::move(*coded);
            fields += "Content-Encoding: gzip\r\n";
        }
    }
    return respond("200 OK", resource.contentType, content, !head, close, serverName,
                   fields + keepAlive);
}

} // namespace broadcast
