/*
 * Turns the smart battery's raw values into one BatterySample, skipping a figure whose inputs are
 * absent or out of range. The state is settled before power and times, which depend on it.
 */
#include "collect/macos/batteryrules.h"

#include "metrics/readingrules.h"

#include <cmath>

namespace collect::mac {

namespace {

// The registry's "not known yet" for a time in minutes.
constexpr double kUnknownMinutes = 65535.0;

// Minutes to seconds: 90 gives 5400, while 0, negative values and 65535 or more give none.
std::optional<quint64> minutes(const std::optional<double>& value)
{
    if (!value || *value >= kUnknownMinutes || *value <= 0.0)
        return std::nullopt;
    return metrics::plausibleBatterySeconds(*value * 60.0);
}

} // namespace

metrics::BatterySample smartBattery(const SmartBatteryValues& v)
{
    using metrics::BatteryState;
    metrics::BatterySample battery;

    if (v.currentCapacity && v.maxCapacity && *v.maxCapacity > 0.0 && *v.currentCapacity >= 0.0)
        battery.chargePct = metrics::clampedPercent(*v.currentCapacity * 100.0 / *v.maxCapacity);

    // On Apple silicon the maximum is a percentage; the raw one is in mAh.
    const std::optional<double> fullMah = v.rawMaxCapacity ? v.rawMaxCapacity : v.maxCapacity;
    if (fullMah && v.designCapacity)
        battery.healthPct = metrics::batteryHealthPercent(*fullMah, *v.designCapacity);

    // Full wins over charging. Without isCharging the state is left as it starts, even if the
    // adapter is known; without externalConnected a battery that is not charging counts as
    // discharging.
    if (v.fullyCharged.value_or(false))
        battery.state = BatteryState::Full;
    else if (v.isCharging.value_or(false))
        battery.state = BatteryState::Charging;
    else if (v.isCharging && v.externalConnected.value_or(false))
        battery.state = BatteryState::NotCharging;
    else if (v.isCharging)
        battery.state = BatteryState::Discharging;

    if (v.voltage && v.amperage && *v.voltage > 0.0) {
        // Only these two states imply a direction; in the others either sign is accepted.
        const bool against = (*v.amperage < 0.0 && battery.state == BatteryState::Charging) ||
                             (*v.amperage > 0.0 && battery.state == BatteryState::Discharging);
        if (!against)
            battery.powerW = metrics::plausibleWatts(std::fabs(*v.voltage * *v.amperage) / 1e6);
    }

    // The range is checked before the cast, as a negative double has no valid unsigned value.
    if (v.cycleCount && *v.cycleCount >= 0.0 && *v.cycleCount < 100000.0)
        battery.cycles = quint64(*v.cycleCount);
    if (battery.state == BatteryState::Discharging)
        battery.timeToEmptyS = minutes(v.avgTimeToEmpty);
    if (battery.state == BatteryState::Charging)
        battery.timeToFullS = minutes(v.avgTimeToFull);
    return battery;
}

} // namespace collect::mac
