/*
 * Filters raw device numbers through fixed bounds. Each function is independent and keeps no
 * state; a value out of bounds is refused or pulled to the nearest limit.
 */
#include "metrics/readingrules.h"

#include <algorithm>
#include <cmath>

namespace metrics {

bool isValidTemperature(double celsius)
{
    return std::isfinite(celsius) && celsius > 1.0 && celsius < 150.0;
}

std::optional<double> clampedPercent(double pct)
{
    // Clamping would let NaN through; infinity becomes 100.
    if (std::isnan(pct))
        return std::nullopt;
    return std::clamp(pct, 0.0, 100.0);
}

quint64 usedWithinTotal(quint64 usedBytes, quint64 totalBytes)
{
    return std::min(usedBytes, totalBytes);
}

quint64 usedFromFree(quint64 totalBytes, quint64 freeBytes)
{
    // Avoids unsigned wrap-around.
    return freeBytes > totalBytes ? 0 : totalBytes - freeBytes;
}

std::optional<double> plausibleFanRpm(double rpm)
{
    // The negated form also refuses NaN, which fails every comparison.
    if (!(rpm >= 0.0 && rpm < 65535.0))
        return std::nullopt;
    return rpm;
}

std::optional<double> plausibleWatts(double watts)
{
    if (!(watts >= 0.0 && watts < 10000.0))
        return std::nullopt;
    return watts;
}

std::optional<double> batteryHealthPercent(double fullCapacity, double designCapacity)
{
    // An infinite design capacity would yield 0 percent.
    if (!(designCapacity > 0.0 && fullCapacity >= 0.0) || !std::isfinite(designCapacity))
        return std::nullopt;
    const double pct = fullCapacity * 100.0 / designCapacity;
    if (!(pct <= 200.0))
        return std::nullopt;
    return pct;
}

std::optional<quint64> plausibleBatterySeconds(double seconds)
{
    constexpr double kWeek = 7.0 * 24 * 3600;
    if (!(seconds >= 0.0 && seconds < kWeek))
        return std::nullopt;
    // Drops the fraction: 59.9 gives 59.
    return quint64(seconds);
}

} // namespace metrics
