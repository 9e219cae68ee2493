#pragma once

#include <QtGlobal>

#include <optional>

// Bounds that every collector holds a device's readings to, whichever
// interface gave them, so that a driver's garbage never reaches a client.
namespace metrics {

// A plausible temperature: finite, above 1 and below 150 degrees (both exclusive).
bool isValidTemperature(double celsius);

// A percentage held to 0..100; no value when it is not a number.
std::optional<double> clampedPercent(double pct);

// Memory in use, never more than there is.
quint64 usedWithinTotal(quint64 usedBytes, quint64 totalBytes);

// Memory in use from what is free: the total less the free bytes, 0 when
// more is free than there is.
quint64 usedFromFree(quint64 totalBytes, quint64 freeBytes);

} // namespace metrics
