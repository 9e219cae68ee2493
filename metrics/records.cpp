/*
 * Turns the records' enumerations into fixed lower-case words, with no state shared between the
 * functions. The switches have no default label, so a compiler that warns about unhandled
 * enumerators points here when one is added. A stored integer outside the enumerators matches no
 * case and reaches the return behind the switch.
 */
#include "metrics/records.h"

namespace metrics {

QString gpuVendorName(GpuVendor vendor)
{
    switch (vendor) {
    case GpuVendor::Nvidia:
        return QStringLiteral("nvidia");
    case GpuVendor::Amd:
        return QStringLiteral("amd");
    case GpuVendor::Intel:
        return QStringLiteral("intel");
    case GpuVendor::Apple:
        return QStringLiteral("apple");
    case GpuVendor::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

const char* cpuModeName(CpuMode mode)
{
    // In the order of CpuMode's enumerators, since the mode's number is the index: Iowait is 4 and
    // gives "iowait". A mode added there needs its name at the same place here and a larger
    // kCpuModes.
    static const char* const names[kCpuModes] = {"user",   "nice", "system",  "idle",
                                                 "iowait", "irq",  "softirq", "steal"};
    const int at = int(mode);
    // A number cast from outside 0..7 gives an empty string, not a read past the table.
    return at >= 0 && at < kCpuModes ? names[at] : "";
}

} // namespace metrics

namespace metrics {

QString batteryStateName(BatteryState state)
{
    switch (state) {
    case BatteryState::Charging:
        return QStringLiteral("charging");
    case BatteryState::Discharging:
        return QStringLiteral("discharging");
    case BatteryState::Full:
        return QStringLiteral("full");
    case BatteryState::NotCharging:
        return QStringLiteral("not_charging");
    case BatteryState::Unknown:
        break;
    }
    return QString();
}

QString electricalKindName(ElectricalKind kind)
{
    switch (kind) {
    case ElectricalKind::Voltage:
        return QStringLiteral("voltage");
    case ElectricalKind::Current:
        return QStringLiteral("current");
    case ElectricalKind::Power:
        return QStringLiteral("power");
    case ElectricalKind::Energy:
        return QStringLiteral("energy");
    }
    return QString();
}

QString groupKindName(GroupKind kind)
{
    switch (kind) {
    case GroupKind::Slice:
        return QStringLiteral("slice");
    case GroupKind::Service:
        return QStringLiteral("service");
    case GroupKind::Scope:
        return QStringLiteral("scope");
    case GroupKind::Container:
        return QStringLiteral("container");
    case GroupKind::Pod:
        return QStringLiteral("pod");
    case GroupKind::Group:
        break;
    }
    return QStringLiteral("group");
}

} // namespace metrics
