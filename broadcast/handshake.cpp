#include "broadcast/handshake.h"

#include <QCryptographicHash>
#include <QList>

namespace broadcast {

namespace {

// Joined to the client's key to prove that the server speaks WebSocket.
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

Handshake rejected(const QByteArray& status, qsizetype consumed, const QByteArray& extra = {})
{
    Handshake handshake;
    handshake.outcome = Handshake::Outcome::Rejected;
    handshake.response =
        "HTTP/1.1 " + status + "\r\n" + extra + "Content-Length: 0\r\nConnection: close\r\n\r\n";
    handshake.consumed = consumed;
    return handshake;
}

// True when the comma-separated list holds the token, in any case.
bool listHasToken(const QByteArray& list, const QByteArray& token)
{
    for (const QByteArray& item : list.split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

struct Request
{
    QList<QByteArray> requestLine;
    QByteArray host, upgrade, connection, key, version;
    QList<QByteArray> origins, authorizations;
    int hosts = 0, keys = 0;
};

// Splits the lines before the blank one; fields that may repeat are joined
// as a list, those that may not are counted.
bool parseRequest(const QByteArray& head, Request& request)
{
    const QList<QByteArray> lines = head.split('\n');
    request.requestLine = lines.first().trimmed().split(' ');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).endsWith('\r') ? lines.at(i).chopped(1) : lines.at(i);
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return false;
        // A field name is a token: no blank inside it or before the colon.
        const QByteArray name = line.left(colon).toLower();
        if (name.contains(' ') || name.contains('\t'))
            return false;
        const QByteArray value = line.mid(colon + 1).trimmed();
        auto addToList = [&value](QByteArray& field) {
            field = field.isEmpty() ? value : field + ", " + value;
        };
        if (name == "host") {
            request.host = value;
            ++request.hosts;
        } else if (name == "upgrade") {
            addToList(request.upgrade);
        } else if (name == "connection") {
            addToList(request.connection);
        } else if (name == "sec-websocket-key") {
            request.key = value;
            ++request.keys;
        } else if (name == "sec-websocket-version") {
            addToList(request.version);
        } else if (name == "origin") {
            request.origins.append(value);
        } else if (name == "authorization") {
            request.authorizations.append(value);
        }
    }
    return true;
}

bool isHttp11OrLater(const QByteArray& version)
{
    if (!version.startsWith("HTTP/"))
        return false;
    const QList<QByteArray> numbers = version.mid(5).split('.');
    bool majorOk = false, minorOk = false;
    const int major = numbers.value(0).toInt(&majorOk);
    const int minor = numbers.size() == 2 ? numbers.at(1).toInt(&minorOk) : -1;
    return numbers.size() == 2 && majorOk && minorOk && (major > 1 || (major == 1 && minor >= 1));
}

bool isKey(const QByteArray& key)
{
    // Sixteen bytes take 24 characters with their padding, which the
    // decoder does not insist on.
    const auto decoded =
        QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors);
    return key.size() == 24 && decoded && decoded.decoded.size() == 16;
}

} // namespace

Handshake answerHandshake(const QByteArray& received, const QByteArray& serverName)
{
    // The request ends at its first blank line.
    qsizetype end = received.indexOf("\r\n\r\n");
    qsizetype endLength = 4;
    const qsizetype bareEnd = received.indexOf("\n\n");
    if (bareEnd >= 0 && (end < 0 || bareEnd < end)) {
        end = bareEnd;
        endLength = 2;
    }
    if (end < 0 || end + endLength > kMaxHandshakeBytes) {
        if (received.size() >= kMaxHandshakeBytes)
            return rejected("431 Request Header Fields Too Large", received.size());
        return {};
    }
    const qsizetype consumed = end + endLength;

    Request request;
    if (!parseRequest(received.left(end), request) || request.requestLine.size() != 3)
        return rejected("400 Bad Request", consumed);
    const AccessRequest access{request.requestLine.at(1), request.host, request.origins,
                               request.authorizations};
    auto withAccess = [&access](Handshake handshake) {
        handshake.access = access;
        return handshake;
    };
    if (request.requestLine.at(0) != "GET")
        return withAccess(rejected("405 Method Not Allowed", consumed, "Allow: GET\r\n"));
    if (!isHttp11OrLater(request.requestLine.at(2)) || request.hosts != 1 ||
        !listHasToken(request.upgrade, "websocket") ||
        !listHasToken(request.connection, "upgrade") || request.keys != 1 || !isKey(request.key))
        return withAccess(rejected("400 Bad Request", consumed));
    if (!listHasToken(request.version, "13"))
        return withAccess(
            rejected("426 Upgrade Required", consumed, "Sec-WebSocket-Version: 13\r\n"));

    const QByteArray accept =
        QCryptographicHash::hash(request.key + kAcceptGuid, QCryptographicHash::Sha1).toBase64();
    Handshake handshake;
    handshake.outcome = Handshake::Outcome::Accepted;
    handshake.response = "HTTP/1.1 101 Switching Protocols\r\n"
                         "Upgrade: websocket\r\n"
                         "Connection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " +
                         accept + "\r\nServer: " + serverName + "\r\n\r\n";
    handshake.consumed = consumed;
    return withAccess(handshake);
}

} // namespace broadcast
