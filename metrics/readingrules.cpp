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
    return freeBytes > totalBytes ? 0 : totalBytes - freeBytes;
}

} // namespace metrics
