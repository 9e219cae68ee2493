#pragma once

#include "metrics/metricfamily.h"

#include <QByteArrayView>

// The packets each CPU's network soft interrupts handled, from
// /proc/net/softnet_stat, as node_exporter's softnet families.
namespace metrics::node {

// softnet_processed_total, softnet_dropped_total and
// softnet_times_squeezed_total, labelled by cpu: a line's first three
// hexadecimal columns. The CPU is the line's 13th column where the kernel
// writes it (from 5.10 on: offline CPUs have no line), else the line's
// place. A line without the three, or of a CPU seen before, is left out.
void addSoftnetFamilies(QByteArrayView text, MetricFamilies& out);

} // namespace metrics::node
