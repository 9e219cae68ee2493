#pragma once

#include "collect/linux/node/nodesources.h"
#include "metrics/metricfamily.h"

// node_exporter's disk and filesystem families, read at a scrape.
namespace collect::node {

// /proc/diskstats, every device but those node_exporter leaves out, with
// what udev's database below the root says of each.
void readDisks(Place& place, metrics::MetricFamilies& out);

// Every mount of the host's table but those node_exporter leaves out, each
// asked for its figures through the place's probe. A network file system
// is never asked (one whose server has gone away would hold the scrape),
// and neither is a mount that a later one covers (its path asks the one on
// top).
void readFilesystems(Place& place, metrics::MetricFamilies& out);

} // namespace collect::node
