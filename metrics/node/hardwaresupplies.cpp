/*
 * Makes gauge series from the numeric attributes of each power supply, and one info series from
 * its descriptive texts. One table gives the numeric files with their stems and divisors, another
 * the files that become labels. The filter and the builder look names up in these same tables, so
 * a new entry changes both together. The supplies share one collection, written out after the last
 * of them.
 */
#include "metrics/node/hardwaresupplies.h"

#include <algorithm>

namespace metrics::node {

namespace {

// A numeric attribute: the file, the family's stem after "power_supply_",
// and what its unit is divided by.
struct Numeric
{
    QStringView file;
    // Cannot be derived from the file's name: "cycle_count" becomes "cyclecount", and "energy_now"
    // becomes "energy_watthour".
    const char* stem;
    // Divided by, not multiplied with a fraction: 1e6 and 10 are exact as doubles, while 1e-6 and
    // 0.1 are not.
    double divisor;
};

// A voltage_now of 12345000 becomes 12.345.
constexpr double kMicro = 1e6;
// A temp of 305 becomes 30.5.
constexpr double kTenths = 10.0;

// Each file may have one entry only, since the lookup stops at the first match and would never
// reach a second.
constexpr Numeric kNumerics[] = {
    {u"authentic", "authentic", 1},
    {u"calibrate", "calibrate", 1},
    {u"capacity", "capacity", 1},
    {u"capacity_alert_max", "capacity_alert_max", 1},
    {u"capacity_alert_min", "capacity_alert_min", 1},
    {u"cycle_count", "cyclecount", 1},
    {u"online", "online", 1},
    {u"present", "present", 1},
    {u"time_to_empty_now", "time_to_empty_seconds", 1},
    {u"time_to_full_now", "time_to_full_seconds", 1},
    {u"current_boot", "current_boot", kMicro},
    {u"current_max", "current_max", kMicro},
    {u"current_now", "current_ampere", kMicro},
    {u"energy_empty", "energy_empty", kMicro},
    {u"energy_empty_design", "energy_empty_design", kMicro},
    {u"energy_full", "energy_full", kMicro},
    {u"energy_full_design", "energy_full_design", kMicro},
    {u"energy_now", "energy_watthour", kMicro},
    {u"voltage_boot", "voltage_boot", kMicro},
    {u"voltage_max", "voltage_max", kMicro},
    {u"voltage_max_design", "voltage_max_design", kMicro},
    {u"voltage_min", "voltage_min", kMicro},
    {u"voltage_min_design", "voltage_min_design", kMicro},
    {u"voltage_now", "voltage_volt", kMicro},
    {u"voltage_ocv", "voltage_ocv", kMicro},
    {u"charge_control_limit", "charge_control_limit", kMicro},
    {u"charge_control_limit_max", "charge_control_limit_max", kMicro},
    {u"charge_counter", "charge_counter", kMicro},
    {u"charge_empty", "charge_empty", kMicro},
    {u"charge_empty_design", "charge_empty_design", kMicro},
    {u"charge_full", "charge_full", kMicro},
    {u"charge_full_design", "charge_full_design", kMicro},
    {u"charge_now", "charge_ampere", kMicro},
    {u"charge_term_current", "charge_term_current", kMicro},
    {u"constant_charge_current", "constant_charge_current", kMicro},
    {u"constant_charge_current_max", "constant_charge_current_max", kMicro},
    {u"constant_charge_voltage", "constant_charge_voltage", kMicro},
    {u"constant_charge_voltage_max", "constant_charge_voltage_max", kMicro},
    {u"precharge_current", "precharge_current", kMicro},
    {u"input_current_limit", "input_current_limit", kMicro},
    {u"power_now", "power_watt", kMicro},
    {u"temp", "temp_celsius", kTenths},
    {u"temp_alert_max", "temp_alert_max_celsius", kTenths},
    {u"temp_alert_min", "temp_alert_min_celsius", kTenths},
    {u"temp_ambient", "temp_ambient_celsius", kTenths},
    {u"temp_max", "temp_max_celsius", kTenths},
    {u"temp_min", "temp_min_celsius", kTenths},
};

// The texts that label power_supply_info, by their label's name (also the
// file's).
constexpr const char* kInfoTexts[] = {
    "capacity_level", "charge_type", "health", "manufacturer", "model_name", "serial_number",
    "status",         "technology",  "type",   "usb_type",     "scope",
};

// Gives a pointer into the static table, or null for a file that is not numeric. The same file
// gives the same address each time, so callers can keep it and compare it.
const Numeric* numericOf(QStringView file)
{
    for (const Numeric& numeric : kNumerics) {
        if (numeric.file == file)
            return &numeric;
    }
    return nullptr;
}

bool isInfoText(QStringView file)
{
    for (const char* text : kInfoTexts) {
        if (file == QLatin1StringView(text))
            return true;
    }
    return false;
}

} // namespace

bool isSupplyAttribute(QStringView name)
{
    return numericOf(name) || isInfoText(name);
}

void addSupplyFamilies(const QList<SupplyTexts>& supplies, MetricFamilies& out)
{
    FamiliesByStem families;
    for (const SupplyTexts& supply : supplies) {
        // The supply's own label is sorted in among the texts below, after "model_name" and before
        // "scope".
        QList<MetricLabel> info = {{"power_supply", supply.name}};
        QList<const Numeric*> numerics; // each once, the first as read
        for (const AttributeText& file : supply.files) {
            if (const Numeric* numeric = numericOf(file.name)) {
                if (numerics.contains(numeric))
                    continue;
                // Noted before the text is read, so when the first text of an attribute is no
                // integer, a later one does not stand in for it.
                numerics.append(numeric);
                if (const std::optional<qint64> value = attributeInteger(file.text)) {
                    const QByteArray stem = QByteArray("power_supply_") + numeric->stem;
                    families.add(stem,
                                 QByteArray(numeric->stem) +
                                     " value of /sys/class/power_supply/<power_supply>.",
                                 {{"power_supply", supply.name}},
                                 double(*value) / numeric->divisor);
                }
            } else if (isInfoText(file.name)) {
                // Trimming takes off the line feed; a text with nothing left gives no label rather
                // than an empty one.
                const QString text = file.text.trimmed();
                if (!text.isEmpty())
                    info.append({file.name.toLatin1(), text});
            }
        }
        // std::unique() removes equal neighbours only, so the labels have to be sorted first. The
        // sort has to be stable, too: equal names then stay in the order read, and the one kept is
        // the first.
        std::stable_sort(info.begin(), info.end(), [](const MetricLabel& a, const MetricLabel& b) {
            return a.name < b.name;
        });
        // One text of each name, the first as read.
        info.erase(std::unique(
                       info.begin(), info.end(),
                       [](const MetricLabel& a, const MetricLabel& b) { return a.name == b.name; }),
                   info.end());
        // Added even when the supply has no texts, so that it still shows up by name. The list is
        // moved away here, which is fine as each supply starts a new one.
        families.add("power_supply_info", "info of /sys/class/power_supply/<power_supply>.",
                     std::move(info), 1);
    }
    families.moveTo(out);
}

} // namespace metrics::node
