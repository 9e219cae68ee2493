/*
 * Turns the raw text of power supply and hwmon attributes into typed readings, without opening a
 * file itself. batteryReadings() combines a battery's texts, preferring what the driver states and
 * deriving the rest from energy, charge, current and voltage; the other functions each interpret
 * one sensor, supply or name. Text that holds no usable number gives an empty optional rather than
 * 0, so a missing reading stays distinct from a real zero. No state is kept between calls.
 */
#include "collect/linux/hardwarereadings.h"

#include "collect/linux/kerneltext.h"
#include "metrics/readingrules.h"

#include <cmath>

namespace collect {

namespace {

std::optional<double> number(const QString& text)
{
    if (const std::optional<qint64> value = sysfsSigned(text))
        return double(*value);
    return std::nullopt;
}

// now / full as a percentage, when both are there and full is not 0.
std::optional<double> share(const QString& now, const QString& full)
{
    // 30000000 of 50000000 gives 60. A negative amount or a full value of 0 or less gives nothing,
    // which also keeps the division from a zero divisor.
    const std::optional<double> n = number(now), f = number(full);
    if (!n || !f || *f <= 0.0 || *n < 0.0)
        return std::nullopt;
    return metrics::clampedPercent(*n * 100.0 / *f);
}

QString cleaned(QStringView text)
{
    // Control characters out first: a NUL between blanks leaves blanks to trim.
    QString out;
    for (const QChar c : text) {
        // Line breaks and tabs are dropped, not replaced by a blank, so words parted only by a tab
        // run together.
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            out += c;
    }
    return out.trimmed();
}

} // namespace

// The match is exact, case included, once the blanks around it are gone. Any other text, an empty
// one too, is Unknown.
metrics::BatteryState batteryState(QStringView status)
{
    status = status.trimmed();
    if (status == u"Charging")
        return metrics::BatteryState::Charging;
    if (status == u"Discharging")
        return metrics::BatteryState::Discharging;
    if (status == u"Full")
        return metrics::BatteryState::Full;
    if (status == u"Not charging")
        return metrics::BatteryState::NotCharging;
    return metrics::BatteryState::Unknown;
}

metrics::BatterySample batteryReadings(const BatteryTexts& t)
{
    using metrics::BatteryState;
    metrics::BatterySample battery;
    // Settled first, because both the sign check on the power and the choice of time estimate
    // depend on it.
    battery.state = batteryState(t.status);

    if (const std::optional<double> capacity = number(t.capacity))
        battery.chargePct = metrics::clampedPercent(*capacity);
    if (!battery.chargePct)
        battery.chargePct = share(t.energyNow, t.energyFull);
    if (!battery.chargePct)
        battery.chargePct = share(t.chargeNow, t.chargeFull);

    const std::optional<double> energyFull = number(t.energyFull);
    const std::optional<double> chargeFull = number(t.chargeFull);
    if (const std::optional<double> design = number(t.energyDesign); design && energyFull)
        battery.healthPct = metrics::batteryHealthPercent(*energyFull, *design);
    // The charge pair counts only when the energy pair gave no health.
    if (const std::optional<double> design = number(t.chargeDesign);
        !battery.healthPct && design && chargeFull)
        battery.healthPct = metrics::batteryHealthPercent(*chargeFull, *design);

    // Microwatts, with the sign the driver gave.
    std::optional<double> signedPower = number(t.powerNow);
    const std::optional<double> current = number(t.currentNow);
    const std::optional<double> voltage = number(t.voltageNow);
    // Microamperes times microvolts are a million times too large for microwatts: 2000000 times
    // 12000000, divided by 1e6, is 24000000, or 24 W. The sign is the current's.
    if (!signedPower && current && voltage && *voltage > 0.0)
        signedPower = *current * *voltage / 1e6;
    // A negative power while charging contradicts the state and is dropped. Otherwise the sign
    // goes: -15000000 while discharging reads 15 W.
    if (signedPower && !(*signedPower < 0.0 && battery.state == BatteryState::Charging))
        battery.powerW = metrics::plausibleWatts(std::fabs(*signedPower) / 1e6);

    // The range is checked before the cast, as converting a negative double to an unsigned integer
    // is undefined.
    if (const std::optional<double> cycles = number(t.cycleCount);
        cycles && *cycles >= 0.0 && *cycles < 100000.0)
        battery.cycles = quint64(*cycles);

    // The kernel's estimate, where the driver gives one (0: none).
    if (const std::optional<double> s = number(t.timeToEmpty); s && *s > 0.0)
        battery.timeToEmptyS = metrics::plausibleBatterySeconds(*s);
    if (const std::optional<double> s = number(t.timeToFull); s && *s > 0.0)
        battery.timeToFullS = metrics::plausibleBatterySeconds(*s);

    // Else what is left to go at the present rate: energy over power, or
    // charge over current, both in hours.
    const bool discharging = battery.state == BatteryState::Discharging;
    const bool charging = battery.state == BatteryState::Charging;
    // Only the direction the battery is going in is estimated, and only where the driver gave no
    // time; a full or idle battery gets none.
    if ((discharging && !battery.timeToEmptyS) || (charging && !battery.timeToFullS)) {
        std::optional<double> hours;
        const std::optional<double> energyNow = number(t.energyNow);
        const std::optional<double> chargeNow = number(t.chargeNow);
        // Microwatt-hours over microwatts: 30000000 left at 15 W is 2 hours. Charging needs the
        // full value as well, and an amount already above full makes left negative and gives no
        // estimate.
        if (energyNow && battery.powerW && *battery.powerW > 0.0) {
            const double left = discharging ? *energyNow : energyFull.value_or(-1.0) - *energyNow;
            if (left >= 0.0 && (discharging || energyFull))
                hours = left / (*battery.powerW * 1e6);
        } else if (chargeNow && current && *current != 0.0 && battery.powerW) {
            // Microampere-hours over microamperes: 3000000 at 1500000 is 2 hours. Asking for
            // powerW in this branch also shuts out a current whose sign contradicted the charging
            // state.
            const double left = discharging ? *chargeNow : chargeFull.value_or(-1.0) - *chargeNow;
            if (left >= 0.0 && (discharging || chargeFull))
                hours = left / std::fabs(*current);
        }
        if (hours) {
            const std::optional<quint64> seconds =
                metrics::plausibleBatterySeconds(*hours * 3600.0);
            (discharging ? battery.timeToEmptyS : battery.timeToFullS) = seconds;
        }
    }
    return battery;
}

std::optional<double> fanRpm(QStringView text)
{
    if (const std::optional<qint64> rpm = sysfsSigned(text))
        return metrics::plausibleFanRpm(double(*rpm));
    return std::nullopt;
}

std::optional<bool> supplyOnline(QStringView text)
{
    const std::optional<quint64> online = sysfsUnsigned(text);
    // 0 is offline, 1 and 2 are online; 3 or more says nothing known.
    if (!online || *online > 2)
        return std::nullopt;
    // 2 is "online, offline-able" on some drivers.
    return *online != 0;
}

bool suppliesMachine(QStringView type)
{
    // The prefix with its underscore takes in the USB variants; a type such as "Battery" is no
    // outside supply.
    type = type.trimmed();
    return type == u"Mains" || type == u"USB" || type.startsWith(u"USB_") || type == u"BrickID" ||
           type == u"Wireless";
}

std::optional<double> sensorCelsius(QStringView text)
{
    const std::optional<qint64> milli = sysfsSigned(text);
    // Absolute zero and below cannot be measured, so -273150 is refused. 45500 gives 45.5; there
    // is no upper limit here.
    if (!milli || *milli <= -273150)
        return std::nullopt;
    return double(*milli) / 1000.0;
}

std::optional<double> scaledReading(QStringView text, double scale)
{
    // The caller's scale sets the unit: 12000 with 0.001 gives 12. The range is not checked.
    if (const std::optional<qint64> value = sysfsSigned(text))
        return double(*value) * scale;
    return std::nullopt;
}

bool faulted(QStringView text)
{
    const std::optional<quint64> fault = sysfsUnsigned(text);
    // A sensor without a readable fault flag counts as working.
    return fault && *fault != 0;
}

QString hwmonSensorName(QStringView chip, QStringView label, QStringView fallback)
{
    // Cleaned before the emptiness tests, so a name of nothing but blanks or control characters
    // gets its substitute too. Chip "nvme" with label "Composite" gives "nvme Composite"; without
    // a label the fallback is used as passed.
    QString chipName = cleaned(chip);
    if (chipName.isEmpty())
        chipName = QStringLiteral("hwmon");
    const QString labelName = cleaned(label);
    return chipName + u' ' + (labelName.isEmpty() ? fallback.toString() : labelName);
}

} // namespace collect
