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

// A fan speed a fan can turn at: finite, from 0 (stopped) to below 65,535
// RPM, which a 16-bit tachometer gives when it has no reading.
std::optional<double> plausibleFanRpm(double rpm);

// Power a CPU, a machine or a battery can draw: finite, from 0 to below
// 10 kW.
std::optional<double> plausibleWatts(double watts);

// What a battery holds now as a percentage of what it was made to hold:
// none without a design capacity, or beyond twice it.
std::optional<double> batteryHealthPercent(double fullCapacity, double designCapacity);

// A time a battery estimates to empty or to full, in whole seconds: none
// when negative, not a number, or a week or more.
std::optional<quint64> plausibleBatterySeconds(double seconds);

} // namespace metrics
