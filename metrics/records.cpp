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

} // namespace metrics
