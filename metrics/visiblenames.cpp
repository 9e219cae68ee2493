#include "metrics/visiblenames.h"

#include <QStringDecoder>

#include <algorithm>

namespace metrics {

namespace {

void appendHexByte(QString& out, uchar byte)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    const char16_t escape[] = {u'\\', u'x', char16_t(kDigits[byte >> 4]),
                               char16_t(kDigits[byte & 0xf])};
    out.append(reinterpret_cast<const QChar*>(escape), 4);
}

// A digit of an escape as they are written (lower case), or -1.
int hexValue(char16_t u)
{
    return u >= u'0' && u <= u'9' ? u - u'0' : u >= u'a' && u <= u'f' ? u - u'a' + 10 : -1;
}

// Whether an escape of a byte starts at text[at]: a backslash, x and two
// hex digits, as only escapes are written.
char16_t unit(QChar c)
{
    return c.unicode();
}
char16_t unit(char c)
{
    return uchar(c);
}

template <typename Text> bool escapeAt(Text text, qsizetype at)
{
    return at + 3 < text.size() && unit(text[at]) == u'\\' && unit(text[at + 1]) == u'x' &&
           hexValue(unit(text[at + 2])) >= 0 && hexValue(unit(text[at + 3])) >= 0;
}

bool isControl(char16_t u)
{
    return u < 0x20 || (u >= 0x7f && u <= 0x9f);
}

// The length of the well-formed UTF-8 sequence that starts at bytes[at]
// (none overlong, no surrogate, nothing past U+10FFFF), or 0 when none does.
int sequenceLength(QByteArrayView bytes, qsizetype at)
{
    const uchar lead = uchar(bytes[at]);
    if (lead < 0x80)
        return 1;
    int length = 0;
    uchar low = 0x80, high = 0xbf; // the allowed range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : low;
        high = lead == 0xed ? 0x9f : high;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : low;
        high = lead == 0xf4 ? 0x8f : high;
    } else {
        return 0;
    }
    if (bytes.size() - at < length)
        return 0;
    const uchar second = uchar(bytes[at + 1]);
    if (second < low || second > high)
        return 0;
    for (int i = 2; i < length; ++i) {
        const uchar next = uchar(bytes[at + i]);
        if (next < 0x80 || next > 0xbf)
            return 0;
    }
    return length;
}

// Whether the name is not its text as it is: it has a byte outside UTF-8,
// or what reads as an escape.
bool needsEscapes(QByteArrayView bytes)
{
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = sequenceLength(bytes, i);
        if (length == 0 || escapeAt(bytes, i))
            return true;
        i += length;
    }
    return false;
}

// Whether text is a name written with escapes: only those hold one.
bool isEscaped(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (escapeAt(text, i))
            return true;
    }
    return false;
}

// Well-formed UTF-8 as its text, a leading byte order mark included:
// QString::fromUtf8() drops it, which would make "\uFEFFeth0" and "eth0" one.
QString decodeUtf8(QByteArrayView bytes)
{
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; }))
        return QString::fromLatin1(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

} // namespace

QString visibleName(QByteArrayView bytes)
{
    if (!needsEscapes(bytes))
        return decodeUtf8(bytes);
    QString text;
    text.reserve(bytes.size() + 8);
    qsizetype plainFrom = 0; // the start of the UTF-8 not yet appended
    const auto appendPlain = [&](qsizetype end) {
        if (end > plainFrom)
            text.append(decodeUtf8(bytes.sliced(plainFrom, end - plainFrom)));
    };
    for (qsizetype i = 0; i < bytes.size();) {
        const uchar byte = uchar(bytes[i]);
        const int length = sequenceLength(bytes, i);
        if (length == 0 || byte == '\\') {
            appendPlain(i);
            if (length == 0)
                appendHexByte(text, byte);
            else
                text.append(QLatin1String("\\\\"));
            plainFrom = ++i;
        } else {
            i += length;
        }
    }
    appendPlain(bytes.size());
    return text;
}

QString literalName(QByteArrayView bytes)
{
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = sequenceLength(bytes, i);
        if (length == 0)
            return visibleName(bytes);
        i += length;
    }
    return decodeUtf8(bytes);
}

void appendNameBytes(QByteArray& out, QStringView text)
{
    const bool escaped = isEscaped(text);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (escaped && u == u'\\' && i + 1 < text.size() && text[i + 1] == u'\\') {
            out.append('\\');
            ++i;
            continue;
        }
        if (escaped && escapeAt(text, i)) {
            out.append(
                char(hexValue(text[i + 2].unicode()) << 4 | hexValue(text[i + 3].unicode())));
            i += 3;
            continue;
        }
        if (u < 0x80) {
            out.append(char(u));
            continue;
        }
        qsizetype end = i + 1;
        while (end < text.size() && text[end].unicode() >= 0x80)
            ++end;
        out.append(text.sliced(i, end - i).toUtf8());
        i = end - 1;
    }
}

bool holdsControl(QStringView text)
{
    for (const QChar c : text) {
        if (isControl(c.unicode()))
            return true;
    }
    return false;
}

QString withVisibleControls(QStringView text)
{
    qsizetype first = 0;
    while (first < text.size() && !isControl(text[first].unicode()))
        ++first;
    if (first == text.size())
        return text.toString();
    QString shown;
    shown.reserve(text.size() + 16);
    shown.append(text.first(first));
    for (const QChar c : text.sliced(first)) {
        const char16_t u = c.unicode();
        if (!isControl(u)) {
            shown.append(c);
            continue;
        }
        // The C1 controls are two bytes in UTF-8, the second one their own number.
        if (u >= 0x80)
            appendHexByte(shown, 0xc2);
        appendHexByte(shown, uchar(u));
    }
    return shown;
}

} // namespace metrics
