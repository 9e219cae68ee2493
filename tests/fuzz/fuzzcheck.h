#pragma once

// What the fuzz targets share: the input as the collector sees a file, the
// strict number readings their reference rules are written in, and the stop
// that makes libFuzzer report an input.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace fuzz {

// File bytes as the collector's file reader decodes them.
inline QString text(const std::uint8_t* data, std::size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Ends the run with the input that broke the rule; libFuzzer keeps it as a crash.
[[noreturn]] inline void fail(const char* rule, const QString& detail = {})
{
    std::fprintf(stderr, "fuzz check failed: %s\n", rule);
    if (!detail.isEmpty()) {
        // Control characters as escapes, so a NUL does not cut the line short.
        QString shown;
        for (const QChar c : detail) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                shown += c;
        }
        std::fprintf(stderr, "  %s\n", qUtf8Printable(shown));
    }
    std::abort();
}

inline void check(bool holds, const char* rule, const QString& detail = {})
{
    if (!holds)
        fail(rule, detail);
}

inline bool isDigits(QStringView field)
{
    if (field.isEmpty())
        return false;
    for (const QChar c : field) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// A decimal number of 64 bits written with digits only; none otherwise.
inline std::optional<quint64> decimal(QStringView field)
{
    if (!isDigits(field))
        return std::nullopt;
    while (field.size() > 1 && field.front() == u'0')
        field = field.mid(1);
    const QStringView max = u"18446744073709551615";
    if (field.size() > max.size() || (field.size() == max.size() && field > max))
        return std::nullopt;
    quint64 value = 0;
    for (const QChar c : field)
        value = value * 10 + quint64(c.unicode() - u'0');
    return value;
}

// An unsigned field of the kernel's tables: a decimal number, else 0.
inline quint64 unsignedField(QStringView field)
{
    return decimal(field).value_or(0);
}

// A signed 32-bit decimal number, with an optional sign.
inline std::optional<int> int32(QStringView field)
{
    bool negative = false;
    if (!field.isEmpty() && (field.front() == u'-' || field.front() == u'+')) {
        negative = field.front() == u'-';
        field = field.mid(1);
    }
    const std::optional<quint64> magnitude = decimal(field);
    if (!magnitude || *magnitude > (negative ? 2147483648ull : 2147483647ull))
        return std::nullopt;
    return negative ? int(-qint64(*magnitude)) : int(*magnitude);
}

// Lines between line feeds, empty ones kept.
inline QStringList lines(const QString& text)
{
    return text.split(u'\n');
}

// Fields between blanks (the space only), runs of blanks counting as one.
inline QStringList fields(const QString& text)
{
    return text.split(u' ', Qt::SkipEmptyParts);
}

// Doubles that are the same reading: equal, or both not a number.
inline bool sameDouble(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace fuzz
