#pragma once

#include "collect/linux/node/nodesources.h"

// The sources of node_exporter's CPU, kernel, memory and system families.
namespace collect::node {

// /proc/stat: the CPUs' seconds, context switches, interrupts, forks, tasks
// running and blocked, boot time.
void readCpuStat(Place& place, metrics::MetricFamilies& out);
// /proc/loadavg: the load averages, and with the PIDs and limits the
// processes' families.
void readLoadAndProcesses(Place& place, metrics::MetricFamilies& out);
// /proc/pressure/{cpu,memory,io}, where the kernel has them.
void readPressure(Place& place, metrics::MetricFamilies& out);
// /proc/meminfo and /proc/vmstat.
void readMemory(Place& place, metrics::MetricFamilies& out);
// Each CPU's cpufreq directory, where there is one.
void readCpuFrequencies(Place& place, metrics::MetricFamilies& out);
// The open files' table and the entropy pool.
void readKernelTables(Place& place, metrics::MetricFamilies& out);
// uname_info.
void readSystemNames(Place& place, metrics::MetricFamilies& out);
// The wall clock and the kernel's discipline of it.
void readClock(Place& place, metrics::MetricFamilies& out);

} // namespace collect::node
