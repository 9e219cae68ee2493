/*
 * Turns one resource's pressure text into counters in seconds. The parser yields optional
 * microsecond totals for "some" and "full", the switch picks the names they go under, and
 * addSeconds writes those that are present.
 */
#include "metrics/node/pressure.h"

#include "metrics/cgroupfiles.h"

namespace metrics::node {

namespace {

void addSeconds(MetricFamilies& out, const char* stem, const char* help,
                const std::optional<quint64>& usec)
{
    // An absent total adds no family rather than a 0, which would read as no waiting at all. A
    // total of 2500000 is written as 2.5.
    if (usec)
        addFamily(out, stem, help, MetricType::Counter).add(double(*usec) / 1e6);
}

} // namespace

// The text is parsed the same way whichever resource is given, so the caller must pair them:
// memory's text passed with Io would come out under the io names.
void addPressureFamilies(PressureResource resource, QByteArrayView text, MetricFamilies& out)
{
    const cgroup::Pressure pressure = cgroup::parsePressure(text);
    switch (resource) {
    case PressureResource::Cpu:
        // The system's "full" line of cpu is always 0: only "some" says anything.
        addSeconds(out, "pressure_cpu_waiting_seconds_total",
                   "Total time in seconds that processes have waited for CPU time",
                   pressure.someUsec);
        break;
    case PressureResource::Memory:
        addSeconds(out, "pressure_memory_waiting_seconds_total",
                   "Total time in seconds that processes have waited for memory",
                   pressure.someUsec);
        addSeconds(out, "pressure_memory_stalled_seconds_total",
                   "Total time in seconds no process could make progress due to memory congestion",
                   pressure.fullUsec);
        break;
    case PressureResource::Io:
        addSeconds(out, "pressure_io_waiting_seconds_total",
                   "Total time in seconds that processes have waited due to IO congestion",
                   pressure.someUsec);
        addSeconds(out, "pressure_io_stalled_seconds_total",
                   "Total time in seconds no process could make progress due to IO congestion",
                   pressure.fullUsec);
        break;
    }
}

} // namespace metrics::node
