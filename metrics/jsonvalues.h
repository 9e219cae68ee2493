#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <cmath>
#include <limits>
#include <optional>

// How a reading becomes a number of the wire format, shared by the message
// writers and by the reference built with Qt's JSON objects that the tests
// hold them to, so that both give the same values.
namespace metrics::json::values {

constexpr int kFormatVersion = 1;

// Byte counts are unsigned but the wire carries signed 64-bit integers; a
// count beyond the signed range is saturated rather than wrapped negative.
inline qint64 int64(quint64 value)
{
    constexpr auto max = static_cast<quint64>(std::numeric_limits<qint64>::max());
    return static_cast<qint64>(value > max ? max : value);
}

// std::round takes halves away from zero.
inline double roundTo(double value, double scale)
{
    return std::round(value * scale) / scale;
}

// One decimal; none for a missing or non-finite reading.
inline std::optional<double> real1(const std::optional<double>& value)
{
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return roundTo(*value, 10.0);
}

// Three decimals, as an electrical reading is sent (millivolts,
// milliamperes); none for a missing or non-finite reading.
inline std::optional<double> real3(const std::optional<double>& value)
{
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return roundTo(*value, 1000.0);
}

// The nearest integer, saturated to the qint64 range; none for a missing or
// non-finite reading.
inline std::optional<qint64> roundedInt64(const std::optional<double>& value)
{
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    // Converting a double outside the qint64 range is undefined; saturate.
    // 2^63 is exactly representable, so the bounds are exact.
    constexpr double limit = 9223372036854775808.0;
    const double rounded = std::round(*value);
    if (rounded >= limit)
        return std::numeric_limits<qint64>::max();
    if (rounded < -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(rounded);
}

// Used share in percent, one decimal; none without both sizes or with a zero total.
inline std::optional<double> usedPercent(const std::optional<quint64>& used,
                                         const std::optional<quint64>& total)
{
    if (!used || !total || *total == 0)
        return std::nullopt;
    return real1(static_cast<double>(*used) * 100.0 / static_cast<double>(*total));
}

// ISO 8601 in UTC with milliseconds; written from a format rather than
// Qt::ISODateWithMs, which gives nothing for years past 9999.
inline QString utcTimestamp(const QDateTime& timestamp)
{
    if (!timestamp.isValid())
        return QString();
    return timestamp.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

} // namespace metrics::json::values
