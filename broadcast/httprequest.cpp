/*
 * Finds where an HTTP request head ends and parses it into the request line's parts and the few
 * fields kept in HttpRequest. requestHeadEnd works on the bytes received so far, and
 * parseHttpRequest on a head, giving nothing when a line is malformed. Fields it does not know are
 * still checked for a proper name, then dropped. fieldListHasToken searches comma-separated values
 * such as the joined Connection and Upgrade fields.
 */
#include "broadcast/httprequest.h"

#include <QList>

namespace broadcast {

namespace {

bool isTokenChar(char c)
{
    static const QByteArray extra("!#$%&'*+-.^_`|~");
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           extra.contains(c);
}

bool isToken(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

// "HTTP/1.x" with one digit for x; anything else is not ours to answer.
std::optional<int> minorVersionOf(const QByteArray& version)
{
    if (version.size() != 8 || !version.startsWith("HTTP/1.") || version.at(7) < '0' ||
        version.at(7) > '9')
        return std::nullopt;
    return version.at(7) - '0';
}

} // namespace

// Returns the head's length with its blank line, or -1 while that is still to come. The earlier
// ending wins: in "GET / HTTP/1.1\n\n" the bare pair is at 14, so the result is 16.
qsizetype requestHeadEnd(const QByteArray& received)
{
    const qsizetype crlf = received.indexOf("\r\n\r\n");
    const qsizetype bare = received.indexOf("\n\n");
    if (bare >= 0 && (crlf < 0 || bare < crlf))
        return bare + 2;
    return crlf < 0 ? -1 : crlf + 4;
}

std::optional<HttpRequest> parseHttpRequest(const QByteArray& head)
{
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    // Single spaces are required: a doubled one yields an empty fourth part, and the request is
    // refused.
    const QList<QByteArray> requestLine = lines.first().split(' ');
    if (requestLine.size() != 3 || !isToken(requestLine.at(0)) || requestLine.at(1).isEmpty())
        return std::nullopt;
    const std::optional<int> minor = minorVersionOf(requestLine.at(2));
    if (!minor)
        return std::nullopt;

    HttpRequest request;
    request.method = requestLine.at(0);
    request.target = requestLine.at(1);
    request.minorVersion = *minor;
    // A repeated field is joined as one list: "keep-alive" and then "Upgrade" become "keep-alive,
    // Upgrade".
    auto addToList = [](QByteArray& field, const QByteArray& value) {
        field = field.isEmpty() ? value : field + ", " + value;
    };
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // A field name is a token right before its colon; a line that starts
        // with a blank would continue the one before, which is no longer allowed.
        if (colon <= 0 || !isToken(line.left(colon)))
            return std::nullopt;
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "host") {
            ++request.hosts;
        } else if (name == "connection") {
            addToList(request.connection, value);
        } else if (name == "upgrade") {
            addToList(request.upgrade, value);
        } else if (name == "content-length") {
            // The value is compared as text, so even "00" counts as having a body.
            if (value != "0")
                request.hasBody = true;
        } else if (name == "transfer-encoding") {
            request.hasBody = true;
        }
    }
    return request;
}

bool fieldListHasToken(const QByteArray& list, const QByteArray& token)
{
    // Whole items are compared, so "websocket2" does not match "websocket".
    for (const QByteArray& item : list.split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace broadcast
