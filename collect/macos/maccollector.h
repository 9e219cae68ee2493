#pragma once

#include "collect/icollector.h"
#include "collect/macos/darwin.h"
#include "collect/macos/hoststats.h"
#include "metrics/counterrates.h"
#include "metrics/countertotals.h"
#include "metrics/cpuusage.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace collect {

class MacHardware;
class MacProcesses;
class TemperatureSensors;

// The collector of a Mac: mach host statistics, sysctl values, the IOKit
// registry (GPUs, block storage, the battery), the routing socket's interface
// list, the temperature sensors and the SMC, the process information, all
// through the darwin layer.
class MacCollector : public ICollector
{
public:
    // Without a clock, rates are timed with the collector's monotonic clock.
    explicit MacCollector(Clock clock = Clock());
    ~MacCollector() override;

    // The Mac has no control groups: only the busiest processes are listed.
    void setUsageLists(int groupsDepth, int topProcesses) override;
    // The boot and wall-clock times, and the volumes as file systems, as
    // node_exporter names them; the rest a Mac's sources give the sample.
    metrics::MetricFamilies scrapeFamilies() override;

protected:
    void hostInfo_(metrics::HostInfo& info) override;
    void collect_(metrics::Sample& sample) override;

private:
    void collectCpu(metrics::Sample& sample);
    void collectMemory(metrics::Sample& sample);
    void collectGpus(metrics::Sample& sample);
    void collectDisks(metrics::Sample& sample, double now);
    void collectNetwork(metrics::Sample& sample, double now);

    darwin::mach_port_t hostPort = 0;
    std::unique_ptr<TemperatureSensors> sensors;
    std::unique_ptr<MacHardware> hardware;   // fans, battery, power, every sensor
    std::unique_ptr<MacProcesses> processes; // the busiest
    QString cpuModel;
    metrics::CpuUsage usage; // from the previous ticks
    metrics::CounterRates rates;
    // The counters as exposed, carried past 32-bit wraps; pruned with the rates.
    metrics::CounterTotals totals;
    QStringList cpuCounterNames; // by CPU number
};

} // namespace collect
