/*
 * Fills the platform-neutral part of each record first, then passes that record to the platform's
 * hook, which can therefore add to the values or overwrite them.
 */
#include "collect/icollector.h"

#include "collect/volumes.h"

#include <QSysInfo>

namespace collect {

ICollector::ICollector()
{
    elapsed.start();
}

ICollector::ICollector(Clock clock) : clock(std::move(clock))
{
    elapsed.start();
}

ICollector::~ICollector() = default;

metrics::HostInfo ICollector::hostInfo()
{
    metrics::HostInfo info;
    info.host = QSysInfo::machineHostName();
    info.os = QSysInfo::prettyProductName();
    info.kernel = QSysInfo::kernelVersion();
    info.arch = QSysInfo::currentCpuArchitecture();
    hostInfo_(info);
    return info;
}

metrics::Sample ICollector::collect()
{
    metrics::Sample sample;
    sample.timestamp = QDateTime::currentDateTime();
    sample.volumes = volumes_();
    collect_(sample);
    return sample;
}

QList<metrics::VolumeSample> ICollector::volumes_()
{
    return listVolumes();
}

double ICollector::nowSec() const
{
    // An empty std::function tests false, so a collector built without a clock, or with an empty
    // one, uses the timer started at construction.
    if (clock)
        return clock();
    return static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
}

} // namespace collect
