#pragma once

#include "metrics/records.h"

#include <optional>

namespace collect::mac {

// The smart battery's properties in the I/O registry, as numbers and flags.
struct SmartBatteryValues
{
    std::optional<double> currentCapacity; // percent on Apple silicon, mAh on Intel
    std::optional<double> maxCapacity;     // 100 on Apple silicon, mAh on Intel
    std::optional<double> rawMaxCapacity;  // mAh ("AppleRawMaxCapacity"), Apple silicon
    std::optional<double> designCapacity;  // mAh
    std::optional<double> cycleCount;
    std::optional<double> voltage;        // mV
    std::optional<double> amperage;       // mA, negative while discharging
    std::optional<double> avgTimeToEmpty; // minutes, 65535 while it is worked out
    std::optional<double> avgTimeToFull;  // minutes, the same
    std::optional<bool> isCharging;
    std::optional<bool> fullyCharged;
    std::optional<bool> externalConnected;
};

// Everything but the name: the charge as current over maximum capacity;
// the health as the maximum in mAh over the design capacity; the state from
// the flags (full, charging, on the adapter without charging, else
// discharging); the power as voltage times current, a magnitude (a current
// against the state is nonsense); the times while they apply.
metrics::BatterySample smartBattery(const SmartBatteryValues& values);

} // namespace collect::mac
