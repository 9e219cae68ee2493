#pragma once

#include "collect/linux/node/nodesources.h"

// The network's sources of node_exporter's families, each reading its files
// below place.procNet (the host's network namespace) and sys/class/net.
namespace collect::node {

// /proc/net/dev's counters, and each of its devices' attributes in sysfs.
void readNetworkDevices(Place& place, metrics::MetricFamilies& out);
// The protocols' counters of netstat, snmp and snmp6.
void readNetworkProtocols(Place& place, metrics::MetricFamilies& out);
// sockstat and sockstat6.
void readSockets(Place& place, metrics::MetricFamilies& out);
// softnet_stat.
void readSoftnet(Place& place, metrics::MetricFamilies& out);
// Connection tracking's table and statistics.
void readConntrack(Place& place, metrics::MetricFamilies& out);
// The ARP table.
void readArp(Place& place, metrics::MetricFamilies& out);

} // namespace collect::node
