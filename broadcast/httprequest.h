#pragma once

#include <QByteArray>
#include <optional>

namespace broadcast {

// The parts of an HTTP/1.x request head that the port acts on. Fields that
// may repeat are joined as a list; the rest of the head is not kept.
struct HttpRequest
{
    QByteArray method;
    QByteArray target;
    int minorVersion = 1; // HTTP/1.<minorVersion>
    int hosts = 0;        // how many Host fields there were
    QByteArray connection;
    QByteArray upgrade;
    bool hasBody = false; // a Content-Length other than 0, or a Transfer-Encoding
};

// Where the head at the start of `received` ends, blank line included, or
// -1 while it has not ended yet.
qsizetype requestHeadEnd(const QByteArray& received);

// Parses a whole head (the bytes up to and including its blank line). Empty
// when it is not an HTTP/1.x request: a request line other than three parts,
// a field line without a name and colon, a folded line.
std::optional<HttpRequest> parseHttpRequest(const QByteArray& head);

// True when the comma-separated list holds the token, in any case.
bool fieldListHasToken(const QByteArray& list, const QByteArray& token);

} // namespace broadcast
