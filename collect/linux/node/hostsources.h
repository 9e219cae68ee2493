#pragma once

#include "collect/linux/node/nodesources.h"

namespace collect::node {

// The host's release, SELinux, time zone, clock sources and UDP queues.
void readHostFacts(Place& place, metrics::MetricFamilies& out);

} // namespace collect::node
