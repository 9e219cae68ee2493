#include "metrics/jsonwriter.h"

#include <QChar>
#include <QLocale>

#include <cmath>

namespace metrics::json {

void JsonWriter::integer(qint64 value)
{
    char digits[24];
    char* end = digits + sizeof digits;
    char* at = end;
    // Unsigned, so that the smallest qint64 negates without overflow.
    quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
    do {
        *--at = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--at = '-';
    std::memcpy(grow(end - at), at, std::size_t(end - at));
}

// The readings are mostly of one or two decimals below 10,000: such a value
// v, when it is exactly the double nearest n/100, has n/100 as its shortest
// round-trip form (doubles that small are far closer together than 0.01),
// and Qt writes it without an exponent. Anything else goes to Qt itself.
bool JsonWriter::decimal(double value)
{
    const double magnitude = std::fabs(value);
    if (!(magnitude >= 0.01 && magnitude < 10000.0))
        return false;
    const auto hundredths = static_cast<qint64>(std::llround(magnitude * 100.0));
    if (double(hundredths) / 100.0 != magnitude)
        return false;
    char text[16];
    char* at = text;
    if (value < 0)
        *at++ = '-';
    qint64 whole = hundredths / 100;
    char digits[8];
    int count = 0;
    do {
        digits[count++] = char('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    while (count > 0)
        *at++ = digits[--count];
    const int tenths = int(hundredths / 10 % 10);
    const int last = int(hundredths % 10);
    if (tenths != 0 || last != 0) {
        *at++ = '.';
        *at++ = char('0' + tenths);
        if (last != 0)
            *at++ = char('0' + last);
    }
    std::memcpy(grow(at - text), text, std::size_t(at - text));
    return true;
}

void JsonWriter::real(double value)
{
    if (!std::isfinite(value)) {
        null();
        return;
    }
    // Qt keeps a whole double that a qint64 holds without gaining digits
    // as an integer, and writes it so.
    constexpr double kExactLimit = 9007199254740992.0; // 2^53
    if (value != 0.0 && std::fabs(value) < kExactLimit && std::trunc(value) == value) {
        integer(static_cast<qint64>(value));
        return;
    }
    if (decimal(value))
        return;
    const QByteArray text = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    std::memcpy(grow(text.size()), text.constData(), std::size_t(text.size()));
}

void JsonWriter::string(QStringView text)
{
    // Printable ASCII without quote or backslash, as most names are, is
    // written as it is.
    bool plain = true;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u > 0x7e || u == u'"' || u == u'\\') {
            plain = false;
            break;
        }
    }
    if (plain) {
        char* at = grow(text.size() + 2);
        *at++ = '"';
        for (const QChar c : text)
            *at++ = char(c.unicode());
        *at = '"';
        return;
    }
    // The rest the way Qt's encoder writes it: the short escapes, other
    // control characters as \u00xx, everything else in UTF-8 but a surrogate
    // that is not half of a pair, which is escaped as \uxxxx. Room for the
    // longest form, six bytes a unit; what is not used is given back.
    static constexpr char kHex[] = "0123456789abcdef";
    char* at = grow(6 * text.size() + 2);
    *at++ = '"';
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            const char escape = u == u'"'    ? '"'
                                : u == u'\\' ? '\\'
                                : u == u'\b' ? 'b'
                                : u == u'\f' ? 'f'
                                : u == u'\n' ? 'n'
                                : u == u'\r' ? 'r'
                                : u == u'\t' ? 't'
                                             : 0;
            if (escape != 0) {
                *at++ = '\\';
                *at++ = escape;
            } else if (u < 0x20) {
                std::memcpy(at, "\\u00", 4);
                at += 4;
                *at++ = kHex[u >> 4];
                *at++ = kHex[u & 0xf];
            } else {
                *at++ = char(u);
            }
        } else if (u < 0x800) {
            *at++ = char(0xc0 | (u >> 6));
            *at++ = char(0x80 | (u & 0x3f));
        } else if (!QChar::isSurrogate(u)) {
            *at++ = char(0xe0 | (u >> 12));
            *at++ = char(0x80 | ((u >> 6) & 0x3f));
            *at++ = char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && i + 1 < size &&
                   QChar::isLowSurrogate(text[i + 1].unicode())) {
            const char32_t point = QChar::surrogateToUcs4(u, text[++i].unicode());
            *at++ = char(0xf0 | (point >> 18));
            *at++ = char(0x80 | ((point >> 12) & 0x3f));
            *at++ = char(0x80 | ((point >> 6) & 0x3f));
            *at++ = char(0x80 | (point & 0x3f));
        } else {
            std::memcpy(at, "\\u", 2);
            at += 2;
            for (int shift = 12; shift >= 0; shift -= 4)
                *at++ = kHex[(u >> shift) & 0xf];
        }
    }
    *at++ = '"';
    used = at - out.constData();
}

} // namespace metrics::json
