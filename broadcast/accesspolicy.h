#pragma once

#include "broadcast/requestreader.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace broadcast {

// An origin as a browser writes it in its Origin field: lower case,
// scheme "://" host, and ":" port only when it is not the scheme's default.
// Empty when the text is not of that form (a path, a query, a user, "null").
std::optional<QByteArray> normalizedOrigin(const QString& text);

// The parts of a complete request that decide who may have an answer.
struct AccessRequest
{
    QByteArray target;                // path and query, as in the request line
    QByteArray host;                  // the host asked for, empty when not named
    QList<QByteArray> origins;        // every Origin field, as sent
    QList<QByteArray> authorizations; // every Authorization field, as sent
};

// The same parts of a request read in full. A target in absolute form names
// the host asked for, whatever the Host field says.
AccessRequest accessRequestOf(const HttpRequest& request);

enum class Access
{
    Allowed,
    ForeignOrigin, // 403: a browser page of an origin not on the list
    NoToken,       // 401: the token is missing or wrong, and nobody is told which
};

// Who may read the port. Allows everyone until origins or a token are set.
class AccessPolicy
{
public:
    // Browser pages of these origins (normalized) may read; so may pages the
    // agent serves itself and requests without an Origin. An empty list
    // lets every origin in.
    void setAllowedOrigins(const QList<QByteArray>& origins) { allowed = origins; }

    // Every request must then present this token, once, as "Authorization:
    // Bearer TOKEN" or as the "token" query parameter; a request presenting
    // more than one is refused, so that it cannot try many. Only its digest
    // is kept, so the token itself cannot end up anywhere else; empty
    // requires none.
    void setToken(const QByteArray& token);

    // The longest token a request can be sure to carry: in the query of a
    // browser's WebSocket request, where each byte may take three, with
    // room for the request line's other words and for the other fields kept
    // (a host name of the longest kind in Host and in Origin among them).
    static constexpr qsizetype kMaxTokenBytes = RequestReader::kMaxKeptBytes / 4;

    bool restrictsOrigins() const { return !allowed.isEmpty(); }
    bool requiresToken() const { return !tokenDigest.isEmpty(); }

    // The origin is checked before the token, so that a foreign page learns
    // nothing by guessing tokens.
    Access decide(const AccessRequest& request) const;

private:
    bool originAllowed(const AccessRequest& request) const;
    bool tokenPresented(const AccessRequest& request) const;

    QList<QByteArray> allowed;
    QByteArray tokenDigest;
};

// The whole response that refuses a request, ending the connection;
// `serverName` goes into its Server field.
QByteArray refusalResponse(Access access, const QByteArray& serverName);

// The Origin to name in a log line: the field as sent, made printable and
// cut short, so that a hostile client cannot forge lines of the log.
QString originForLog(const AccessRequest& request);

} // namespace broadcast
