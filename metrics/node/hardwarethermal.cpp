/*
 * Makes gauge series from the texts of cooling devices and thermal zones, each value that reads as
 * an integer giving one, and writes them out together, sorted by stem, so that taking devices
 * before zones does not set the families' order.
 */
#include "metrics/node/hardwarethermal.h"

#include "metrics/node/hardwareattributes.h"

namespace metrics::node {

void addThermalFamilies(const QList<ThermalZoneTexts>& zones,
                        const QList<CoolingDeviceTexts>& devices, MetricFamilies& out)
{
    FamiliesByStem families;
    for (const CoolingDeviceTexts& device : devices) {
        // The type is trimmed because a line feed would otherwise end up inside the label.
        const QList<MetricLabel> labels = {{"name", device.name}, {"type", device.type.trimmed()}};
        if (const std::optional<qint64> state = attributeInteger(device.curState))
            families.add("cooling_device_cur_state", "Current throttle state of the cooling device",
                         labels, double(*state));
        if (const std::optional<qint64> state = attributeInteger(device.maxState))
            families.add("cooling_device_max_state", "Maximum throttle state of the cooling device",
                         labels, double(*state));
    }
    for (const ThermalZoneTexts& zone : zones) {
        // A temp of 45500 gives 45.5.
        if (const std::optional<qint64> temp = attributeInteger(zone.temp))
            families.add("thermal_zone_temp", "Zone temperature in Celsius",
                         {{"type", zone.type.trimmed()}, {"zone", zone.zone}},
                         double(*temp) / 1000.0);
    }
    families.moveTo(out);
}

} // namespace metrics::node
