/*
 * Cuts the kernel's text into lines and fields and turns fields into numbers. The two cutters move
 * the view they are given forward, so a caller loops until they return false; the two number
 * readers share one digit loop and differ in base and sign.
 */
#include "metrics/node/networkfields.h"

#include <QtNumeric>

#include <cstring>

namespace metrics::node {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Digits of the given base only; empty for anything else or past 64 bits.
std::optional<quint64> digits(QByteArrayView field, unsigned base)
{
    if (field.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (const char c : field) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a') + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A') + 10;
        else
            return std::nullopt;
        // Both steps can overflow: 18446744073709551615 still fits, while 18446744073709551616
        // fails at the addition. In base 16 "2f" goes to 2, then 2 * 16 + 15 = 47.
        if (qMulOverflow(value, quint64(base), &value) ||
            qAddOverflow(value, quint64(digit), &value))
            return std::nullopt;
    }
    return value;
}

} // namespace

bool nextLine(QByteArrayView& text, QByteArrayView& line)
{
    if (text.isEmpty())
        return false;
    const void* end = std::memchr(text.data(), '\n', std::size_t(text.size()));
    const qsizetype length = end ? static_cast<const char*>(end) - text.data() : text.size();
    line = text.first(length);
    // A last line without '\n' is as long as the text, and one more would be past the end. "a\n"
    // gives one line and no empty second.
    text = text.sliced(qMin(length + 1, text.size()));
    return true;
}

bool nextField(QByteArrayView& line, QByteArrayView& field)
{
    qsizetype start = 0;
    while (start < line.size() && isBlank(line[start]))
        ++start;
    if (start == line.size()) {
        line = {};
        return false;
    }
    qsizetype end = start;
    while (end < line.size() && !isBlank(line[end]))
        ++end;
    field = line.sliced(start, end - start);
    // The blank after the field stays and is skipped by the next call.
    line = line.sliced(end);
    return true;
}

std::optional<double> decimalNumber(QByteArrayView field)
{
    const bool negative = field.startsWith('-');
    // Just one '-' is taken off: "-" leaves nothing and "--5" leaves "-5", both refused by digits.
    const std::optional<quint64> value = digits(negative ? field.sliced(1) : field, 10);
    if (!value)
        return std::nullopt;
    return negative ? -double(*value) : double(*value);
}

std::optional<double> hexNumber(QByteArrayView field)
{
    const std::optional<quint64> value = digits(field, 16);
    if (!value)
        return std::nullopt;
    return double(*value);
}

} // namespace metrics::node
