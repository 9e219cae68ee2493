#pragma once

#include "collect/linux/filereader.h"
#include "collect/linux/hwmon.h"
#include "collect/linux/node/nodesources.h"
#include "metrics/metricfamily.h"

// node_exporter's hwmon, power_supply, thermal_zone and cooling_device
// families. They are read on the hardware thread with the rest of the
// hardware, every few seconds: a chip, a battery or a zone may take seconds
// to answer (an embedded controller, an NVMe drive), and a scrape must not
// wait for one. A scrape shows them as last read.
namespace collect::node {

// Every chip of the inventory (its files and those of its device's
// directory), every supply of sys/class/power_supply and every zone and
// cooling device of sys/class/thermal, read now.
metrics::MetricFamilies readHardwareFamilies(FileReader& files, const HwmonInventory& chips);

// The source: the families of the hardware thread's last finished read.
void hardwareFamilies(Place& place, metrics::MetricFamilies& out);

} // namespace collect::node
