#pragma once

#include <QByteArray>

#include <optional>

// What the port's answers, plain or upgrade, share of HTTP's syntax.
namespace broadcast::http {

// True when the comma-separated list holds the token, in any case.
bool listHasToken(const QByteArray& list, const QByteArray& token);

struct Version
{
    int major = 0;
    int minor = 0;
};

// "HTTP/major.minor", each number as QByteArray::toInt reads it; empty for
// anything else.
std::optional<Version> versionOf(const QByteArray& text);

// An answer's head: "HTTP/1.1 `status`", then `fields` (each line ending in
// CRLF) and the blank line.
QByteArray statusHead(const QByteArray& status, const QByteArray& fields);

} // namespace broadcast::http
