#pragma once

#include "metrics/metricfamily.h"

#include <QByteArrayView>

// node_exporter's families of /proc/pressure/{cpu,memory,io}: the time tasks
// waited (some) and the time none could go on (full), in seconds.
namespace metrics::node {

enum class PressureResource
{
    Cpu,
    Memory,
    Io,
};

// One resource's file; a missing file reads as empty text and adds nothing.
void addPressureFamilies(PressureResource resource, QByteArrayView text, MetricFamilies& out);

} // namespace metrics::node
