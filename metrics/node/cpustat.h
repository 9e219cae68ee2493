#pragma once

#include "metrics/metricfamily.h"

#include <QByteArrayView>

// node_exporter's families of /proc/stat.
namespace metrics::node {

// Each CPU's seconds in each mode and in guests (its ticks over
// ticksPerSecond, user and nice with the guest time the kernel counts in
// them), the context switches, interrupts and forks since boot, the tasks
// running and blocked, and the boot time.
void addStatFamilies(QByteArrayView text, double ticksPerSecond, MetricFamilies& out);

} // namespace metrics::node
