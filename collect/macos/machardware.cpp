/*
 * Reads a Mac's fans, power, temperatures and battery, and keeps the result between reads. The
 * constructor finds out once which SMC keys answer, and later reads ask only for those. Each
 * collect copies the kept readings into the caller's sample, after renewing them when they are old
 * enough. SMC numbers pass a plausibility check, and what fails it becomes a missing value rather
 * than a wrong one.
 */
#include "collect/macos/machardware.h"

#include "collect/macos/batteryrules.h"
#include "collect/macos/cfref.h"
#include "collect/macos/registryreads.h"
#include "collect/macos/temperaturesensors.h"
#include "metrics/readingrules.h"

namespace collect {

namespace {

// More than any Mac has: a count beyond it is not believed.
constexpr int kMostFans = 8;

// No value when the property is absent, is not a number, or cannot be converted to a double.
std::optional<double> registryNumber(darwin::io_registry_entry_t entry, const char* key)
{
    const CfRef<darwin::CFTypeRef> value = registryProperty(entry, key);
    double number = 0.0;
    if (isCfKind(value.get(), darwin::CFNumberGetTypeID()) &&
        darwin::CFNumberGetValue(static_cast<darwin::CFNumberRef>(value.get()),
                                 darwin::kCFNumberDoubleType, &number))
        return number;
    return std::nullopt;
}

std::optional<bool> registryFlag(darwin::io_registry_entry_t entry, const char* key)
{
    const CfRef<darwin::CFTypeRef> value = registryProperty(entry, key);
    if (!isCfKind(value.get(), darwin::CFBooleanGetTypeID()))
        return std::nullopt;
    return darwin::CFBooleanGetValue(static_cast<darwin::CFBooleanRef>(value.get())) != 0;
}

std::optional<double> plausibleRpm(const std::optional<double>& rpm)
{
    return rpm ? metrics::plausibleFanRpm(*rpm) : std::nullopt;
}

std::optional<double> plausibleWatts(const std::optional<double>& watts)
{
    return watts ? metrics::plausibleWatts(*watts) : std::nullopt;
}

} // namespace

// With the SMC closed there are no fans and both power flags keep their defaults, so later reads
// skip them. Fan limits are read here only; the speed is read again each time.
MacHardware::MacHardware()
{
    if (!smc.isOpen())
        return;
    const std::optional<double> count = smc.readNumber("FNum");
    // A count of 2 gives 2 fans, while 9, a negative number or NaN gives none. The limit also
    // keeps the fan number in the keys below to one digit.
    const int fanCount = count && *count >= 0 && *count <= kMostFans ? int(*count) : 0;
    for (int i = 0; i < fanCount; ++i) {
        // Fan 1 with 'A' and 'c' gives "F1Ac". QByteArray adds the terminating NUL that name lacks
        // and constData needs.
        const auto key = [i](char a, char b) {
            const char name[] = {'F', char('0' + i), a, b};
            return QByteArray(name, 4);
        };
        Fan fan;
        fan.actual = key('A', 'c');
        fan.minRpm = plausibleRpm(smc.readNumber(key('M', 'n').constData()));
        fan.maxRpm = plausibleRpm(smc.readNumber(key('M', 'x').constData()));
        fans.append(fan);
    }
    cpuPowerKey = smc.readNumber("PCPC").has_value();
    systemPowerKey = smc.readNumber("PSTR").has_value();
}

// Hands out the readings kept in last, renewed first when there are none yet or they are
// kReadEverySec old. Calls in between cost no SMC or registry access.
void MacHardware::collect(metrics::Sample& sample, const TemperatureSensors& sensors, double nowSec)
{
    // A clock that went back reads again rather than wait.
    if (!readAt || nowSec - *readAt >= kReadEverySec || nowSec < *readAt) {
        readAt = nowSec;
        read(sensors);
    }
    sample.fans = last.fans;
    sample.temperatures = last.temperatures;
    sample.batteries = last.batteries;
    sample.power = last.power;
}

void MacHardware::read(const TemperatureSensors& sensors)
{
    // Starting from an empty sample drops the old readings, so a value that cannot be read now
    // does not linger, and the battery appended below is not added to the previous one.
    metrics::Sample& sample = last;
    sample = metrics::Sample();
    for (int i = 0; i < fans.size(); ++i) {
        const Fan& fan = fans.at(i);
        // Keys count fans from 0 and labels from 1, so the speed at "F0Ac" is shown as "Fan 1".
        sample.fans.append({QStringLiteral("Fan %1").arg(i + 1),
                            plausibleRpm(smc.readNumber(fan.actual.constData())), fan.minRpm,
                            fan.maxRpm, std::nullopt});
    }
    if (cpuPowerKey)
        sample.power.cpuPackageW = plausibleWatts(smc.readNumber("PCPC"));
    if (systemPowerKey)
        sample.power.systemW = plausibleWatts(smc.readNumber("PSTR"));
    sample.temperatures = sensors.namedReadings();
    readBattery();
}

void MacHardware::readBattery()
{
    metrics::Sample& sample = last;
    // The matching dictionary is consumed by the lookup.
    const darwin::CFMutableDictionaryRef matching = darwin::IOServiceMatching("AppleSmartBattery");
    if (!matching)
        return;
    const IoObject service(darwin::IOServiceGetMatchingService(darwin::mainPortDefault, matching));
    if (!service)
        return;
    const darwin::io_registry_entry_t entry = service.get();
    mac::SmartBatteryValues values;
    values.externalConnected = registryFlag(entry, "ExternalConnected");
    // Set before the battery check, so a Mac without a battery still reports its mains state.
    sample.power.onMains = values.externalConnected;
    // A desktop's entry, where there is one, says no battery is installed.
    if (registryFlag(entry, "BatteryInstalled") == false)
        return;
    // An entry that does not say whether a battery is installed also gets here, since an empty
    // optional is not equal to false.
    values.currentCapacity = registryNumber(entry, "CurrentCapacity");
    values.maxCapacity = registryNumber(entry, "MaxCapacity");
    values.rawMaxCapacity = registryNumber(entry, "AppleRawMaxCapacity");
    values.designCapacity = registryNumber(entry, "DesignCapacity");
    values.cycleCount = registryNumber(entry, "CycleCount");
    values.voltage = registryNumber(entry, "Voltage");
    values.amperage = registryNumber(entry, "Amperage");
    values.avgTimeToEmpty = registryNumber(entry, "AvgTimeToEmpty");
    values.avgTimeToFull = registryNumber(entry, "AvgTimeToFull");
    values.isCharging = registryFlag(entry, "IsCharging");
    values.fullyCharged = registryFlag(entry, "FullyCharged");
    metrics::BatterySample battery = mac::smartBattery(values);
    battery.name = QStringLiteral("InternalBattery-0");
    sample.batteries.append(battery);
}

} // namespace collect
