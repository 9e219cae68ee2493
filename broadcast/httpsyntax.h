#pragma once

#include <QByteArray>

#include <optional>

// What the port's reading of requests, plain or upgrade, shares of HTTP's
// syntax.
namespace broadcast::http {

// True when the comma-separated list holds the token, in any case.
bool listHasToken(const QByteArray& list, const QByteArray& token);

// A byte of a token, such as a field name or a method.
bool isTokenChar(char c);

// "host" or "host:port" as a Host field or an absolute target names it: a
// registered name (letters, digits and the few other bytes a URI allows,
// percent escapes among them), a dotted IPv4 address or an IPv6 address in
// brackets, and a port of at most 65535. An empty text is one only when
// `mayBeEmpty` (a Host field may be empty, an absolute target's authority not).
bool isAuthority(const QByteArray& text, bool mayBeEmpty);

struct Version
{
    int major = 0;
    int minor = 0;
};

// "HTTP/major.minor", each number as QByteArray::toInt reads it; empty for
// anything else.
std::optional<Version> versionOf(const QByteArray& text);

} // namespace broadcast::http
