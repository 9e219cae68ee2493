/*
 * Decides whether a request may be served, by the origin it names and the token it presents, and
 * builds the answer and the log text for a refusal. accessRequestOf() picks what matters out of
 * the HTTP request; decide() then checks the origin first and the token second. Origins are
 * compared as text in the one form normalizedOrigin() gives, and tokens as SHA-256 digests. An
 * empty list of origins or an empty token turns its check off.
 */
#include "broadcast/accesspolicy.h"

#include "broadcast/httpanswer.h"

#include <QCryptographicHash>
#include <QHostAddress>

namespace broadcast {

namespace {

constexpr qsizetype kLoggedOriginChars = 200;

// Capitals are not accepted, since normalizedOrigin() has lowered the text before.
bool isSchemeChar(char c, bool first)
{
    const bool letter = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    return first ? letter : letter || digit || c == '+' || c == '-' || c == '.';
}

bool isHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

int defaultPort(const QByteArray& scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    // Equals no valid port, so an origin of another scheme keeps its port in the text.
    return -1;
}

QByteArray digestOf(const QByteArray& token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256);
}

// Looks at every byte whatever it finds, so that the time taken tells
// nothing about how much of a guess was right; the digests are of equal
// length, whatever the lengths of the tokens.
bool sameDigest(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

// The tokens a request presents: in Bearer credentials, and in "token"
// query parameters (a browser cannot set fields on a WebSocket request).
QList<QByteArray> presentedTokens(const AccessRequest& request)
{
    QList<QByteArray> tokens;
    for (const QByteArray& field : request.authorizations) {
        const QByteArray credentials = field.trimmed();
        const qsizetype blank = credentials.indexOf(' ');
        // Credentials of other schemes, such as Basic, are passed over and do not count as a
        // token.
        if (blank > 0 && credentials.left(blank).compare("bearer", Qt::CaseInsensitive) == 0)
            tokens.append(credentials.mid(blank + 1).trimmed());
    }
    qsizetype queryStart = request.target.indexOf('?');
    if (queryStart >= 0) {
        QByteArray query = request.target.mid(queryStart + 1);
        // A fragment is not part of the query and would otherwise end up in the last token.
        const qsizetype fragment = query.indexOf('#');
        if (fragment >= 0)
            query.truncate(fragment);
        for (const QByteArray& item : query.split('&')) {
            // Decoded after the split, so a token may hold & written as %26; a + stays a +.
            if (item.startsWith("token="))
                tokens.append(QByteArray::fromPercentEncoding(item.mid(6)));
        }
    }
    return tokens;
}

} // namespace

std::optional<QByteArray> normalizedOrigin(const QString& text)
{
    // Lets through printable ASCII without blanks, so toLatin1() below loses nothing.
    for (const QChar c : text) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return std::nullopt;
    }
    const QByteArray origin = text.toLatin1().toLower();
    const qsizetype separator = origin.indexOf("://");
    if (separator <= 0)
        return std::nullopt;
    const QByteArray scheme = origin.left(separator);
    for (qsizetype i = 0; i < scheme.size(); ++i) {
        if (!isSchemeChar(scheme.at(i), i == 0))
            return std::nullopt;
    }

    const QByteArray authority = origin.mid(separator + 3);
    QByteArray host;
    QByteArray portText;
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0)
            return std::nullopt;
        host = authority.left(close + 1);
        // Checked as an address but kept as written: [::1] and its long form stay two different
        // origins.
        const QHostAddress address(QString::fromLatin1(host.mid(1, host.size() - 2)));
        if (address.protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
        const QByteArray rest = authority.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(':'))
            return std::nullopt;
        portText = rest.mid(1);
        if (rest.startsWith(':') && portText.isEmpty())
            return std::nullopt;
    } else {
        const qsizetype colon = authority.indexOf(':');
        host = colon < 0 ? authority : authority.left(colon);
        if (colon >= 0) {
            portText = authority.mid(colon + 1);
            if (portText.isEmpty())
                return std::nullopt;
        }
        if (host.isEmpty() || host.startsWith('.') || host.startsWith('-'))
            return std::nullopt;
        for (const char c : std::as_const(host)) {
            if (!isHostChar(c))
                return std::nullopt;
        }
    }

    QByteArray normalized = scheme + "://" + host;
    if (!portText.isEmpty()) {
        // Bounds the number before toInt(); leading zeros go, so "0080" counts as 80.
        if (portText.size() > 5)
            return std::nullopt;
        for (const char c : std::as_const(portText)) {
            if (c < '0' || c > '9')
                return std::nullopt;
        }
        const int port = portText.toInt();
        if (port < 1 || port > 65535)
            return std::nullopt;
        if (port != defaultPort(scheme))
            normalized += ':' + QByteArray::number(port);
    }
    return normalized;
}

AccessRequest accessRequestOf(const HttpRequest& request)
{
    return AccessRequest{request.target,
                         request.authority.isEmpty() ? request.host : request.authority,
                         request.origins, request.authorizations};
}

void AccessPolicy::setToken(const QByteArray& token)
{
    // An empty digest marks that no token is asked for; the token itself is not kept here.
    tokenDigest = token.isEmpty() ? QByteArray() : digestOf(token);
}

Access AccessPolicy::decide(const AccessRequest& request) const
{
    if (!originAllowed(request))
        return Access::ForeignOrigin;
    if (!tokenPresented(request))
        return Access::NoToken;
    return Access::Allowed;
}

bool AccessPolicy::originAllowed(const AccessRequest& request) const
{
    // Without an Origin field the request passes here and is left to the token check.
    if (allowed.isEmpty() || request.origins.isEmpty())
        return true;
    // A request that names more than one origin comes from no browser.
    if (request.origins.size() != 1)
        return false;
    const std::optional<QByteArray> origin =
        normalizedOrigin(QString::fromLatin1(request.origins.first()));
    if (!origin)
        return false;
    // An exact match, so the entries of allowed must be in normalized form.
    if (allowed.contains(*origin))
        return true;
    // The agent's own pages: the origin names the very host and port asked.
    if (request.host.isEmpty())
        return false;
    const QString host = QString::fromLatin1(request.host);
    return origin == normalizedOrigin(QStringLiteral("http://") + host) ||
           origin == normalizedOrigin(QStringLiteral("https://") + host);
}

bool AccessPolicy::tokenPresented(const AccessRequest& request) const
{
    if (tokenDigest.isEmpty())
        return true;
    const QList<QByteArray> tokens = presentedTokens(request);
    // One digest is compared whatever was presented, so that none, a wrong
    // one and several all take as long as the right one.
    const bool matched =
        sameDigest(digestOf(tokens.isEmpty() ? QByteArray() : tokens.first()), tokenDigest);
    // The right token sent twice, as a field and in the query, is refused too.
    return matched && tokens.size() == 1;
}

// Any value but ForeignOrigin gets the 401, so call it only for a refusal.
QByteArray refusalResponse(Access access, const QByteArray& serverName)
{
    const QByteArray closing = "Content-Length: 0\r\nConnection: close\r\n";
    return access == Access::ForeignOrigin
               ? http::answerHead("403 Forbidden", closing, serverName)
               : http::answerHead("401 Unauthorized", "WWW-Authenticate: Bearer\r\n" + closing,
                                  serverName);
}

QString originForLog(const AccessRequest& request)
{
    QByteArray origin = request.origins.join(", ");
    // Noted before the cut, after which the length no longer tells; the result is at most 200
    // characters and three dots.
    const bool cut = origin.size() > kLoggedOriginChars;
    origin.truncate(kLoggedOriginChars);
    for (char& c : origin) {
        // A line break in the field would otherwise split the log entry.
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            c = '?';
    }
    return QString::fromLatin1(origin) + (cut ? QStringLiteral("...") : QString());
}

} // namespace broadcast
