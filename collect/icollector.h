#pragma once

#include "metrics/metricfamily.h"
#include "metrics/records.h"

#include <QElapsedTimer>

#include <functional>
#include <memory>

namespace collect {

// The collector the sampler talks to. hostInfo() and collect() do the
// platform-neutral share (host identity, time stamp, volumes) and hand the
// rest to the platform collector through hostInfo_() and collect_().
class ICollector
{
public:
    // Seconds since some fixed point; stands in for the monotonic clock in tests.
    using Clock = std::function<double()>;

    ICollector();
    // A collector whose nowSec() reads the given clock instead.
    explicit ICollector(Clock clock);
    virtual ~ICollector();
    ICollector(const ICollector&) = delete;
    ICollector& operator=(const ICollector&) = delete;

    metrics::HostInfo hostInfo();
    metrics::Sample collect();

    // Seconds on the collector's monotonic clock; every rate is timed with it.
    double nowSec() const;

    // At most this many files kept open from one sample to the next (the
    // sysfs files read on every sample), so that the agent's descriptors
    // can be shared out; the platform's own choice unless set.
    virtual void limitHeldFiles(qsizetype /*files*/) {}
    // How deep control groups are listed (0: none) and how many of the
    // busiest processes (0: none); where the system has neither, nothing.
    virtual void setUsageLists(int /*groupsDepth*/, int /*topProcesses*/) {}
    // Whether a sample's busiest processes go anywhere: stream clients and
    // the console show them, a scrape does not. While they do not, none is
    // read; wanted again, the list begins anew. Where the platform lists
    // none, nothing.
    virtual void setProcessesWanted(bool /*wanted*/) {}
    // The families only a scrape shows (/metrics), read now as the system
    // gives them, named by stem; none where the platform reads none.
    virtual metrics::MetricFamilies scrapeFamilies() { return {}; }

    // The collector for the system this was built for; with a host root,
    // the collector that watches the host whose / is mounted there.
    static std::unique_ptr<ICollector> create(const QString& hostRoot = QString());
    // Whether create() can watch a host through its root on this system.
    static bool watchesHostRoots();

protected:
    virtual void hostInfo_(metrics::HostInfo& info) = 0;
    virtual void collect_(metrics::Sample& sample) = 0;
    // The volumes of a sample: this machine's, unless the platform knows better.
    virtual QList<metrics::VolumeSample> volumes_();

private:
    QElapsedTimer elapsed;
    Clock clock;
};

} // namespace collect
