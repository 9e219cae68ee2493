#include "broadcast/requestreader.h"

#include "broadcast/httpsyntax.h"

#include <QList>

#include <algorithm>
#include <cstring>

namespace broadcast {

namespace {

// The longest name of a field that is kept, "sec-websocket-version".
constexpr qsizetype kLongestKeptName = 21;

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// True when every item of the comma-separated list is the same.
bool allSame(const QByteArray& list)
{
    const QList<QByteArray> items = list.split(',');
    for (const QByteArray& item : items)
        if (item.trimmed() != items.first().trimmed())
            return false;
    return true;
}

bool startsWithCaseless(const QByteArray& text, const char* prefix)
{
    const qsizetype size = qsizetype(std::strlen(prefix));
    return text.size() >= size && text.left(size).compare(prefix, Qt::CaseInsensitive) == 0;
}

} // namespace

qsizetype RequestReader::read(const char* data, qsizetype size)
{
    qsizetype at = 0;
    while (at < size && state == Status::Incomplete && taken < kMaxHeadBytes) {
        const qsizetype room = std::min(size - at, kMaxHeadBytes - taken);
        if (part == Part::SkippedValue) {
            // Most of a large head is here: passed over without a copy.
            const void* end = std::memchr(data + at, '\n', size_t(room));
            const qsizetype span = end ? static_cast<const char*>(end) - (data + at) + 1 : room;
            const qsizetype valueBytes = end ? span - 1 : span;
            const qsizetype good = checkValue(data + at, valueBytes);
            // Up to the first wrong byte, as if read one by one.
            const qsizetype used = good < valueBytes ? good + 1 : span;
            at += used;
            taken += used;
            if (good < valueBytes)
                break;
            if (end) {
                valueAfterCr = false;
                part = Part::Name;
                name.clear();
                longName = false;
            }
            continue;
        }
        const char c = data[at++];
        ++taken;
        switch (part) {
        case Part::RequestLine:
            if (c != '\n') {
                keep(c);
            } else if (line.isEmpty() || line == "\r") {
                // An empty line before the request line is passed over, a few at most.
                line.clear();
                if (++leadingEmptyLines > kMaxLeadingEmptyLines)
                    state = Status::Malformed;
            } else {
                endRequestLine();
            }
            break;
        case Part::Name:
            if (c == '\n') {
                endLineBeforeColon();
            } else if (c == ':') {
                endName();
            } else if (!http::isTokenChar(c) && !(c == '\r' && name.isEmpty() && !longName)) {
                // A field name is a token: no blank, control or separator
                // inside it or before the colon. A CR may only end the
                // blank line.
                state = Status::Malformed;
            } else if (name == "\r") {
                state = Status::Malformed;
            } else if (!longName) {
                longName = name.size() == kLongestKeptName + 1; // room for a CR
                if (longName)
                    name.clear();
                else
                    name.append(lower(c));
            }
            break;
        case Part::Value:
            if (c == '\n') {
                valueAfterCr = false;
                endValue();
            } else {
                if (checkValue(&c, 1) == 1)
                    keep(c);
            }
            break;
        case Part::SkippedValue:
            break;
        }
    }
    if (state == Status::Incomplete && taken >= kMaxHeadBytes)
        state = Status::TooLarge;
    return at;
}

void RequestReader::keep(char c)
{
    if (kept + line.size() >= kMaxKeptBytes) {
        state = Status::TooLarge;
        return;
    }
    line.append(c);
}

qsizetype RequestReader::checkValue(const char* data, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        // A CR ends the line or has no place in it.
        if (valueAfterCr || (isControlByte(data[i]) && data[i] != '\r')) {
            state = Status::Malformed;
            return i;
        }
        valueAfterCr = data[i] == '\r';
    }
    return size;
}

void RequestReader::endRequestLine()
{
    const QList<QByteArray> words = line.trimmed().split(' ');
    kept += line.size();
    line.clear();
    if (words.size() != 3) {
        state = Status::Malformed;
        return;
    }
    parsed.method = words.at(0);
    parsed.target = words.at(1);
    parsed.version = words.at(2);
    if (!splitAbsoluteTarget()) {
        state = Status::Malformed;
        return;
    }
    part = Part::Name;
}

bool RequestReader::splitAbsoluteTarget()
{
    QByteArray& target = parsed.target;
    const qsizetype schemeEnd = startsWithCaseless(target, "http://")    ? 7
                                : startsWithCaseless(target, "https://") ? 8
                                                                         : 0;
    if (schemeEnd == 0)
        return true;
    qsizetype pathStart = schemeEnd;
    while (pathStart < target.size() && target.at(pathStart) != '/' &&
           target.at(pathStart) != '?' && target.at(pathStart) != '#')
        ++pathStart;
    parsed.authority = target.mid(schemeEnd, pathStart - schemeEnd);
    target = target.mid(pathStart);
    if (!target.startsWith('/'))
        target.prepend('/');
    // An http URI names a host, and a user in it is not to be trusted.
    return http::isAuthority(parsed.authority, false);
}

void RequestReader::endLineBeforeColon()
{
    // Only the blank line that ends the head has no colon.
    if (longName || (!name.isEmpty() && name != "\r"))
        state = Status::Malformed;
    // A body of two lengths could be read either way.
    else if (!allSame(parsed.contentLength))
        state = Status::Malformed;
    else
        state = Status::Complete;
}

void RequestReader::endName()
{
    if ((name.isEmpty() || name == "\r") && !longName) {
        state = Status::Malformed;
        return;
    }
    part = Part::Value;
    if (longName)
        part = Part::SkippedValue;
    else if (name == "host")
        field = Field::Host;
    else if (name == "upgrade")
        field = Field::Upgrade;
    else if (name == "connection")
        field = Field::Connection;
    else if (name == "sec-websocket-key")
        field = Field::Key;
    else if (name == "sec-websocket-version")
        field = Field::Version;
    else if (name == "origin")
        field = Field::Origin;
    else if (name == "authorization")
        field = Field::Authorization;
    else if (name == "content-length")
        field = Field::ContentLength;
    else if (name == "transfer-encoding")
        field = Field::TransferEncoding;
    else if (name == "accept-encoding")
        field = Field::AcceptEncoding;
    else
        part = Part::SkippedValue;
}

void RequestReader::endValue()
{
    const QByteArray value = line.trimmed();
    // Joining a list adds its separator: counted, so that many empty
    // fields cannot grow one without end.
    kept += value.size() + 2;
    line.clear();
    part = Part::Name;
    name.clear();
    if (kept > kMaxKeptBytes) {
        state = Status::TooLarge;
        return;
    }
    auto addToList = [&value](QByteArray& list) {
        list = list.isEmpty() ? value : list + ", " + value;
    };
    switch (field) {
    case Field::Host:
        // What it names is compared with origins and read by scrapers' proxies.
        if (!http::isAuthority(value, true)) {
            state = Status::Malformed;
            return;
        }
        parsed.host = value;
        ++parsed.hosts;
        break;
    case Field::Upgrade:
        addToList(parsed.upgrade);
        break;
    case Field::Connection:
        addToList(parsed.connection);
        break;
    case Field::Key:
        parsed.key = value;
        ++parsed.keys;
        break;
    case Field::Version:
        addToList(parsed.webSocketVersion);
        break;
    case Field::Origin:
        parsed.origins.append(value);
        break;
    case Field::Authorization:
        parsed.authorizations.append(value);
        break;
    case Field::ContentLength:
        addToList(parsed.contentLength);
        break;
    case Field::TransferEncoding:
        addToList(parsed.transferEncoding);
        break;
    case Field::AcceptEncoding:
        addToList(parsed.acceptEncoding);
        break;
    }
}

} // namespace broadcast
