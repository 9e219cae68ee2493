/*
 * Sorts temperature sensors by product name and picks the highest reading from a list.
 */
#include "collect/macos/sensorrules.h"

namespace collect::mac {

SensorKind classifySensorName(const QString& name)
{
    if (name.contains(QLatin1String("ACC MTR")))
        return SensorKind::Cpu;
    if (name.startsWith(QLatin1String("GPU MTR")))
        return SensorKind::Gpu;
    if (name.startsWith(QLatin1String("PMU tdie")))
        return SensorKind::Die;
    return SensorKind::Unused;
}

std::optional<double> hottestValid(const QList<double>& readings)
{
    std::optional<double> hottest;
    for (double reading : readings) {
        // Validity is tested before the comparison, so an invalid high value cannot displace a
        // real one; an empty list gives no value.
        if (isValidTemperature(reading) && (!hottest || reading > *hottest))
            hottest = reading;
    }
    return hottest;
}

} // namespace collect::mac
