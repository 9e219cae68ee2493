#include "collect/linux/node/nodesources.h"

#include "collect/linux/node/kernelsources.h"

namespace collect::node {

namespace {

// In the order their families are written.
const Source kSources[] = {
    nullptr,      readCpuStat, readCpuFrequencies, readLoadAndProcesses,
    readPressure, readMemory,  readKernelTables,   readSystemNames,
    readClock,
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
