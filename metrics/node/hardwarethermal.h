#pragma once

#include "metrics/metricfamily.h"

#include <QList>
#include <QString>

// node_exporter's thermal_zone_temp{type,zone} and
// cooling_device_cur_state / cooling_device_max_state{name,type} from the
// texts of sys/class/thermal's zones and cooling devices.
namespace metrics::node {

struct ThermalZoneTexts
{
    QString zone; // the number of thermal_zoneN
    QString type;
    QString temp; // millidegrees Celsius
};

struct CoolingDeviceTexts
{
    QString name; // the number of cooling_deviceN
    QString type;
    QString curState, maxState;
};

// The zones' and devices' families, sorted by stem, their series in the
// order given. A zone whose temperature does not read (a sensor that is
// off) is left out; a device's states each where they read.
void addThermalFamilies(const QList<ThermalZoneTexts>& zones,
                        const QList<CoolingDeviceTexts>& devices, MetricFamilies& out);

} // namespace metrics::node
