#include "collect/linux/node/nodesources.h"

#include "collect/linux/node/hardwaresources.h"
#include "collect/linux/node/hostsources.h"
#include "collect/linux/node/kernelsources.h"
#include "collect/linux/node/networksources.h"
#include "collect/linux/node/storagesources.h"

namespace collect::node {

namespace {

// In the order their families are written.
const Source kSources[] = {
    readCpuStat,          // /proc/stat
    readCpuFrequencies,   // cpufreq
    readLoadAndProcesses, // /proc/loadavg, the PIDs
    readPressure,         // /proc/pressure
    readMemory,           // /proc/meminfo, /proc/vmstat
    readKernelTables,     // file-nr, entropy
    readSystemNames,      // uname
    readClock,            // time, adjtimex
    readDisks,
    readFilesystems,
    readNetworkDevices,
    readNetworkProtocols,
    readSockets,
    readSoftnet,
    readConntrack,
    readArp,
    hardwareFamilies,
    readHostFacts,
};

} // namespace

QByteArrayView readFixed(Place& place, QStringView relativePath)
{
    // A kept file is opened at its first read, shared text or not: the
    // descriptors the agent holds are settled after the first scrape.
    if (place.shared && (!place.kept || place.kept->placed(relativePath))) {
        if (const std::optional<QByteArrayView> text =
                place.shared->fresh(relativePath, place.nowSec))
            return *text;
    }
    return place.kept ? place.kept->readBytes(relativePath) : place.files.readBytes(relativePath);
}

NodeSources::NodeSources(Place place, qsizetype keptFiles)
    : place(std::move(place)), kept(this->place.files, keptFiles)
{
    this->place.kept = &kept;
    this->place.facts = &facts;
}

metrics::MetricFamilies NodeSources::read()
{
    metrics::MetricFamilies families;
    for (Source source : kSources)
        source(place, families);
    // A family without a series would still stand for the sample's families
    // of its stem under node_exporter's names.
    families.removeIf([](const metrics::MetricFamily& family) { return family.series.isEmpty(); });
    return families;
}

} // namespace collect::node
