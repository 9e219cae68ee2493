/*
 * Each pass runs begin(), take() for each process, then end(). take() compares with previous and
 * records into seen, which end() makes the next previous.
 */
#include "metrics/processshares.h"

#include <algorithm>

namespace metrics {

ProcessShares::ProcessShares(double unitsPerSecond) : unitsPerSecond(unitsPerSecond) {}

void ProcessShares::begin(double nowSec, int machineCpus)
{
    passAt = nowSec;
    elapsedSec = previousAt ? nowSec - *previousAt : 0.0;
    cpus = machineCpus;
    seen.clear();
    seen.reserve(previous.size() + 16);
}

std::optional<double> ProcessShares::take(qint64 pid, quint64 started, quint64 cpuTime)
{
    std::optional<double> pct;
    const auto before = previous.constFind(pid);
    // With 100 units a second, 200 more units over 2 s on 4 CPUs give 25.
    if (before != previous.constEnd() && before->started == started && cpuTime >= before->cpuTime &&
        elapsedSec > 0 && cpus > 0 && unitsPerSecond > 0)
        pct = std::min(100.0, double(cpuTime - before->cpuTime) / unitsPerSecond / elapsedSec /
                                  cpus * 100.0);
    seen.insert(pid, Seen{started, cpuTime});
    return pct;
}

void ProcessShares::end()
{
    // Swapping also drops the pids this pass did not take.
    previous.swap(seen);
    seen.clear();
    previousAt = passAt;
}

} // namespace metrics
