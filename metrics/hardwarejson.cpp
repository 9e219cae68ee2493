#include "metrics/hardwarejson.h"

#include "metrics/jsonvalues.h"

namespace metrics::json {

namespace {

using Key = QLatin1String;
using namespace values;

QJsonValue orNull(const std::optional<double>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue orNull(const std::optional<qint64>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue orNull(const std::optional<quint64>& value)
{
    return value ? QJsonValue(int64(*value)) : QJsonValue(QJsonValue::Null);
}

QJsonValue stateValue(BatteryState state)
{
    const QString name = batteryStateName(state);
    return name.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(name);
}

void writeCount(JsonWriter& w, const std::optional<quint64>& value)
{
    value ? w.integer(int64(*value)) : w.null();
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
        object.insert(Key("name"), battery.name);
        object.insert(Key("power_w"), orNull(real1(battery.powerW)));
        object.insert(Key("state"), stateValue(battery.state));
        object.insert(Key("time_to_empty_s"), orNull(battery.timeToEmptyS));
        object.insert(Key("time_to_full_s"), orNull(battery.timeToFullS));
        array.append(object);
    }
    return array;
}

QJsonArray fansToJson(const QList<FanSample>& fans)
{
    QJsonArray array;
    for (const FanSample& fan : fans) {
        QJsonObject object;
        object.insert(Key("max_rpm"), orNull(roundedInt64(fan.maxRpm)));
        object.insert(Key("min_rpm"), orNull(roundedInt64(fan.minRpm)));
        object.insert(Key("name"), fan.name);
        object.insert(Key("rpm"), orNull(roundedInt64(fan.rpm)));
        array.append(object);
    }
    return array;
}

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
        object.insert(Key("name"), sensor.name);
        object.insert(Key("temp_c"), orNull(real1(sensor.tempC)));
        array.append(object);
    }
    return array;
}

void writeBatteries(JsonWriter& w, const QList<BatterySample>& batteries)
{
    w.beginArray();
    for (const BatterySample& battery : batteries) {
        w.beginObject();
        w.key("charge_pct");
        w.real(real1(battery.chargePct));
        w.key("cycles");
        writeCount(w, battery.cycles);
        w.key("health_pct");
        w.real(real1(battery.healthPct));
        w.key("name");
        w.string(battery.name);
        w.key("power_w");
        w.real(real1(battery.powerW));
        w.key("state");
        const QString state = batteryStateName(battery.state);
        state.isEmpty() ? w.null() : w.string(state);
        w.key("time_to_empty_s");
        writeCount(w, battery.timeToEmptyS);
        w.key("time_to_full_s");
        writeCount(w, battery.timeToFullS);
        w.endObject();
    }
    w.endArray();
}

void writeFans(JsonWriter& w, const QList<FanSample>& fans)
{
    w.beginArray();
    for (const FanSample& fan : fans) {
        w.beginObject();
        w.key("max_rpm");
        w.integer(roundedInt64(fan.maxRpm));
        w.key("min_rpm");
        w.integer(roundedInt64(fan.minRpm));
        w.key("name");
        w.string(fan.name);
        w.key("rpm");
        w.integer(roundedInt64(fan.rpm));
        w.endObject();
    }
    w.endArray();
}

void writePower(JsonWriter& w, const PowerSample& power)
{
    w.beginObject();
    w.key("cpu_package_w");
    w.real(real1(power.cpuPackageW));
    w.key("on_mains");
    power.onMains ? w.boolean(*power.onMains) : w.null();
    w.key("system_w");
    w.real(real1(power.systemW));
    w.endObject();
}

void writeTemperatures(JsonWriter& w, const QList<TemperatureSample>& temperatures)
{
    w.beginArray();
    for (const TemperatureSample& sensor : temperatures) {
        w.beginObject();
        w.key("name");
        w.string(sensor.name);
        w.key("temp_c");
        w.real(real1(sensor.tempC));
        w.endObject();
    }
    w.endArray();
}

} // namespace metrics::json
