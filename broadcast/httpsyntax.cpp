/*
 * Reads and builds small pieces of HTTP text on byte arrays alone, with no state kept between
 * calls.
 */
#include "broadcast/httpsyntax.h"

#include <QList>

namespace broadcast::http {

bool listHasToken(const QByteArray& list, const QByteArray& token)
{
    for (const QByteArray& item : list.split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

std::optional<Version> versionOf(const QByteArray& text)
{
    if (!text.startsWith("HTTP/"))
        return std::nullopt;
    // "HTTP/1.1" leaves "1.1" and so two numbers; "HTTP/1" gives one part and "HTTP/1.1.0" three,
    // and both are refused.
    const QList<QByteArray> numbers = text.mid(5).split('.');
    if (numbers.size() != 2)
        return std::nullopt;
    bool majorOk = false;
    bool minorOk = false;
    const Version version{numbers.at(0).toInt(&majorOk), numbers.at(1).toInt(&minorOk)};
    if (!majorOk || !minorOk)
        return std::nullopt;
    return version;
}

QByteArray statusHead(const QByteArray& status, const QByteArray& fields)
{
    return "HTTP/1.1 " + status + "\r\n" + fields + "\r\n";
}

} // namespace broadcast::http
