#pragma once

#include "metrics/metricfamily.h"

#include <QByteArrayView>

// The neighbours of /proc/net/arp as node_exporter's arp_entries family.
namespace metrics::node {

// arp_entries: how many lines below the header name each device (the last
// of a line's six columns), labelled by device, in the order first seen.
void addArpFamilies(QByteArrayView text, MetricFamilies& out);

} // namespace metrics::node
