/*
 * Small checks on pieces of a request head, working on bytes alone and keeping no state between
 * calls. Character classes at the bottom support the host and port checks, which the authority
 * check combines after splitting its text. List and version reading stand apart from these and
 * serve both plain requests and upgrades.
 */
#include "broadcast/httpsyntax.h"

#include <QHostAddress>
#include <QList>

#include <cstring>

namespace broadcast::http {

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isAlphaNumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A registered name: unreserved bytes, sub-delimiters and percent escapes.
bool isRegisteredName(const QByteArray& name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char c = name.at(i);
        if (c == '%') {
            // Both digits must lie within the name: "%4" fails because i + 2 equals its size of 2.
            if (i + 2 >= name.size() || !isHexDigit(name.at(i + 1)) || !isHexDigit(name.at(i + 2)))
                return false;
            // The loop's own increment then steps past the second digit.
            i += 2;
        } else if (!isAlphaNumeric(c) && (c == '\0' || !std::strchr("-._~!$&'()*+,;=", c))) {
            // strchr also finds the terminating zero of its list, so a zero byte has to be ruled
            // out before the call.
            return false;
        }
    }
    return true;
}

// Digits only (or none), at most 65535.
bool isPort(const QByteArray& text)
{
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        // Checked after every digit, which keeps the value from overflowing however long the text
        // is.
        if (value > 65535)
            return false;
    }
    return true;
}

} // namespace

bool isTokenChar(char c)
{
    return c != '\0' && (isAlphaNumeric(c) || std::strchr("!#$%&'*+-.^_`|~", c));
}

bool isAuthority(const QByteArray& text, bool mayBeEmpty)
{
    if (text.isEmpty())
        return mayBeEmpty;
    QByteArray host = text;
    QByteArray port;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return false;
        const QByteArray rest = text.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(':'))
            return false;
        // For "[::1]:8080" the address is "::1", the rest ":8080" and the port "8080".
        port = rest.mid(1);
        const QHostAddress address(QString::fromLatin1(text.mid(1, close - 1)));
        // An address with a zone, such as "fe80::1%eth0", is refused by the '%' test.
        if (address.protocol() != QAbstractSocket::IPv6Protocol ||
            text.mid(1, close - 1).contains('%'))
            return false;
        return isPort(port);
    }
    // With "a:b:80" the host becomes "a:b", which fails as a registered name, so an IPv6 address
    // needs its brackets.
    const qsizetype colon = text.lastIndexOf(':');
    if (colon >= 0) {
        host = text.left(colon);
        port = text.mid(colon + 1);
    }
    // A dotted IPv4 address is a registered name by its bytes.
    return !host.isEmpty() && isRegisteredName(host) && isPort(port);
}

bool listHasToken(const QByteArray& list, const QByteArray& token)
{
    // Whole items are compared, so "websocket/13" does not match "websocket".
    for (const QByteArray& item : list.split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

std::optional<Version> versionOf(const QByteArray& text)
{
    if (!text.startsWith("HTTP/"))
        return std::nullopt;
    const QList<QByteArray> numbers = text.mid(5).split('.');
    // "HTTP/1" gives one part and "HTTP/1.1.1" three; both are refused.
    if (numbers.size() != 2)
        return std::nullopt;
    bool majorOk = false;
    bool minorOk = false;
    const Version version{numbers.at(0).toInt(&majorOk), numbers.at(1).toInt(&minorOk)};
    if (!majorOk || !minorOk)
        return std::nullopt;
    return version;
}

} // namespace broadcast::http
