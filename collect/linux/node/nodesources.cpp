#include "collect/linux/node/nodesources.h"

#include "collect/linux/node/kernelsources.h"

namespace collect::node {

namespace {

// In the order their families are written.
const Source kSources[] = {
    nullptr,
    readCpuStat,          // /proc/stat
    readCpuFrequencies,   // cpufreq
    readLoadAndProcesses, // /proc/loadavg, the PIDs
    readPressure,         // /proc/pressure
    readMemory,           // /proc/meminfo, /proc/vmstat
    readKernelTables,     // file-nr, entropy
    readSystemNames,      // uname
    readClock,            // time, adjtimex
};

} // namespace

NodeSources::NodeSources(Place place) : place(std::move(place)) {}

metrics::MetricFamilies NodeSources::read()
{
    metrics::MetricFamilies families;
    for (Source source : kSources)
        if (source)
            source(place, families);
    return families;
}

} // namespace collect::node
