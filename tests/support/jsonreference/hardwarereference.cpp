/*
 * Turns the hardware part of a sample into Qt JSON for the sample message that toJson assembles. A
 * reading goes through its numeric helper where it has one, then through orNull, which picks null
 * for a missing value, so an object has the same keys whatever the hardware reported. The
 * functions share no state and can be called in any order. An empty list gives an empty array, not
 * null.
 */
#include "hardwarereference.h"

#include "referencevalues.h"

#include "metrics/jsonvalues.h"

namespace metrics::json {

namespace {

using Key = QLatin1String;
using namespace values;
using reference::orNull;

// Matches an optional bool exactly; without it the call would be ambiguous, since that type
// converts equally well to the optional double, qint64 and quint64 overloads taken from reference.
// A present false stays false and only a missing value becomes null.
QJsonValue orNull(const std::optional<bool>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// For text the test is emptiness, not presence: a kind without a name becomes null instead of "".
QJsonValue orNull(const QString& name)
{
    return name.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(name);
}

QJsonValue stateValue(BatteryState state)
{
    const QString name = batteryStateName(state);
    return name.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(name);
}

} // namespace

QJsonArray batteriesToJson(const QList<BatterySample>& batteries)
{
    QJsonArray array;
    for (const BatterySample& battery : batteries) {
        QJsonObject object;
        object.insert(Key("charge_pct"), orNull(real1(battery.chargePct)));
        object.insert(Key("cycles"), orNull(battery.cycles));
        object.insert(Key("health_pct"), orNull(real1(battery.healthPct)));
        // Goes in as it is, without the empty-to-null step that the state gets.
        object.insert(Key("name"), battery.name);
        object.insert(Key("power_w"), orNull(real1(battery.powerW)));
        object.insert(Key("state"), stateValue(battery.state));
        object.insert(Key("time_to_empty_s"), orNull(battery.timeToEmptyS));
        object.insert(Key("time_to_full_s"), orNull(battery.timeToFullS));
        array.append(object);
    }
    return array;
}

QJsonArray electricalToJson(const QList<ElectricalSample>& electrical)
{
    QJsonArray array;
    for (const ElectricalSample& input : electrical) {
        QJsonObject object;
        object.insert(Key("alarm"), orNull(input.alarm));
        object.insert(Key("kind"), orNull(electricalKindName(input.kind)));
        object.insert(Key("name"), input.name);
        object.insert(Key("value"), orNull(real3(input.value)));
        array.append(object);
    }
    return array;
}

QJsonArray fansToJson(const QList<FanSample>& fans)
{
    QJsonArray array;
    for (const FanSample& fan : fans) {
        QJsonObject object;
        object.insert(Key("alarm"), orNull(fan.alarm));
        object.insert(Key("max_rpm"), orNull(roundedInt64(fan.maxRpm)));
        object.insert(Key("min_rpm"), orNull(roundedInt64(fan.minRpm)));
        object.insert(Key("name"), fan.name);
        object.insert(Key("rpm"), orNull(roundedInt64(fan.rpm)));
        array.append(object);
    }
    return array;
}

// With nothing known this is still an object, holding three nulls.
QJsonObject powerToJson(const PowerSample& power)
{
    QJsonObject object;
    object.insert(Key("cpu_package_w"), orNull(real1(power.cpuPackageW)));
    object.insert(Key("on_mains"),
                  power.onMains ? QJsonValue(*power.onMains) : QJsonValue(QJsonValue::Null));
    object.insert(Key("system_w"), orNull(real1(power.systemW)));
    return object;
}

QJsonArray temperaturesToJson(const QList<TemperatureSample>& temperatures)
{
    QJsonArray array;
    for (const TemperatureSample& sensor : temperatures) {
        QJsonObject object;
        object.insert(Key("alarm"), orNull(sensor.alarm));
        object.insert(Key("name"), sensor.name);
        object.insert(Key("temp_c"), orNull(real1(sensor.tempC)));
        array.append(object);
    }
    return array;
}

} // namespace metrics::json
