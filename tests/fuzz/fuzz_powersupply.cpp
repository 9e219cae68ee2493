// A battery's power_supply attributes, a fan's and a supply's files and a
// hwmon sensor's name on any text. Input: the battery's fourteen texts on
// lines of their own (status, capacity, energy now / full / design, charge
// now / full / design, voltage, power, current, cycles, time to empty, to
// full); the same text is also read as a fan's speed, a supply's online
// file, and a chip's name and label.

#include "collect/linux/hardwarereadings.h"
#include "tests/fuzz/fuzzcheck.h"

#include <cmath>

namespace {

bool inRange(const std::optional<double>& value, double low, double high)
{
    return !value || (std::isfinite(*value) && *value >= low && *value <= high);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString input = fuzz::text(data, size);
    const QStringList lines = fuzz::lines(input);
    const auto line = [&lines](int i) { return i < lines.size() ? lines.at(i) : QString(); };

    collect::BatteryTexts texts;
    QString* const fields[] = {&texts.status,      &texts.capacity,     &texts.energyNow,
                               &texts.energyFull,  &texts.energyDesign, &texts.chargeNow,
                               &texts.chargeFull,  &texts.chargeDesign, &texts.voltageNow,
                               &texts.powerNow,    &texts.currentNow,   &texts.cycleCount,
                               &texts.timeToEmpty, &texts.timeToFull};
    for (int i = 0; i < 14; ++i)
        *fields[i] = line(i);

    const metrics::BatterySample battery = collect::batteryReadings(texts);
    fuzz::check(inRange(battery.chargePct, 0.0, 100.0), "charge from 0 to 100 %", input);
    fuzz::check(inRange(battery.powerW, 0.0, 10000.0), "power from 0 to 10 kW", input);
    fuzz::check(inRange(battery.healthPct, 0.0, 200.0), "health from 0 to 200 %", input);
    constexpr quint64 week = 7 * 24 * 3600;
    fuzz::check(!battery.timeToEmptyS || *battery.timeToEmptyS < week, "less than a week to empty",
                input);
    fuzz::check(!battery.timeToFullS || *battery.timeToFullS < week, "less than a week to full",
                input);
    fuzz::check(!battery.cycles || *battery.cycles < 100000, "fewer than 100,000 cycles", input);
    fuzz::check(battery.state == collect::batteryState(texts.status), "state from the status",
                input);
    // Only a battery that says it charges or discharges gets an estimate made for it.
    if (texts.timeToEmpty.trimmed().isEmpty() && battery.timeToEmptyS)
        fuzz::check(battery.state == metrics::BatteryState::Discharging,
                    "an estimate to empty only while discharging", input);
    if (texts.timeToFull.trimmed().isEmpty() && battery.timeToFullS)
        fuzz::check(battery.state == metrics::BatteryState::Charging,
                    "an estimate to full only while charging", input);

    const std::optional<double> rpm = collect::fanRpm(input);
    fuzz::check(inRange(rpm, 0.0, 65534.0), "fan speed from 0 to 65,534 RPM", input);
    if (rpm)
        fuzz::check(*rpm == std::floor(*rpm), "fan speed in whole RPM", input);

    const std::optional<bool> online = collect::supplyOnline(input);
    if (online)
        fuzz::check(fuzz::decimal(input.trimmed()).has_value(), "online only from digits", input);

    const QString name = collect::hwmonSensorName(line(0), line(1), u"temp1");
    for (const QChar c : name)
        fuzz::check(c.unicode() >= 0x20 && c.unicode() != 0x7f, "no control characters in a name",
                    name);
    fuzz::check(!name.startsWith(u' ') && name.contains(u' '), "chip, a blank, then the sensor",
                name);
    return 0;
}
