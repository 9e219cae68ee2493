/*
 * Writes the hardware lists as JSON arrays with one object per item, and the power readings as a
 * single object. Each public function emits only the value, so the caller must have written the
 * key just before. Keys are put in sorted order by hand, so a new member has to go in at its
 * sorted place. Readings are rounded on the way by the helpers of jsonvalues.h, which turn a
 * missing or non-finite one into no value.
 */
#include "metrics/hardwarejson.h"

#include "metrics/jsonvalues.h"

namespace metrics::json {

using namespace values;

void writeBatteries(JsonWriter& w, const QList<BatterySample>& batteries)
{
    w.beginArray();
    for (const BatterySample& battery : batteries) {
        w.beginObject();
        w.key("charge_pct");
        w.real(real1(battery.chargePct));
        w.key("cycles");
        w.integer(battery.cycles);
        w.key("health_pct");
        w.real(real1(battery.healthPct));
        w.key("name");
        w.string(battery.name);
        w.key("power_w");
        w.real(real1(battery.powerW));
        w.key("state");
        const QString state = batteryStateName(battery.state);
        // A state without a name goes out as null, not as an empty string.
        state.isEmpty() ? w.null() : w.string(state);
        w.key("time_to_empty_s");
        w.integer(battery.timeToEmptyS);
        w.key("time_to_full_s");
        w.integer(battery.timeToFullS);
        w.endObject();
    }
    w.endArray();
}

namespace {

// Whether the chip raises its alarm; null where it has no alarm to tell.
void writeAlarm(JsonWriter& w, const std::optional<bool>& alarm)
{
    // The key sorts before "kind", "max_rpm" and "name", so callers invoke this first, right after
    // beginObject().
    w.key("alarm");
    alarm ? w.boolean(*alarm) : w.null();
}

} // namespace

void writeElectrical(JsonWriter& w, const QList<ElectricalSample>& electrical)
{
    w.beginArray();
    for (const ElectricalSample& input : electrical) {
        w.beginObject();
        writeAlarm(w, input.alarm);
        w.key("kind");
        const QString kind = electricalKindName(input.kind);
        kind.isEmpty() ? w.null() : w.string(kind);
        w.key("name");
        w.string(input.name);
        w.key("value");
        // Small voltages and currents need the finer step: 1.23456 goes out as 1.235, where
        // real1() would leave 1.2.
        w.real(real3(input.value));
        w.endObject();
    }
    w.endArray();
}

void writeFans(JsonWriter& w, const QList<FanSample>& fans)
{
    w.beginArray();
    for (const FanSample& fan : fans) {
        w.beginObject();
        writeAlarm(w, fan.alarm);
        w.key("max_rpm");
        // Speeds are sent as whole numbers, so 1199.6 becomes 1200.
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
    // Three outcomes: true, false, or null when it is not known whether mains power is present.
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
        writeAlarm(w, sensor.alarm);
        w.key("name");
        w.string(sensor.name);
        w.key("temp_c");
        w.real(real1(sensor.tempC));
        w.endObject();
    }
    w.endArray();
}

} // namespace metrics::json
