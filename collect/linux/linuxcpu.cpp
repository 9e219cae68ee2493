#include "collect/linux/kerneltext.h"
#include "collect/linux/linuxcollector.h"
#include "metrics/cpumodetotals.h"
#include "metrics/node/loadavg.h"
#include "metrics/procparsers.h"

namespace collect {

namespace {

// Far above the kernel's own limit on CPUs.
constexpr int kMaxCpu = 65535;

// /proc/cpuinfo's clocks are the kernel's own estimates, and on x86 it works
// every CPU's out afresh for each read: about 20 us per CPU, 5 ms on a
// 256-CPU host, more than the rest of a sample. So its clocks are read again
// only once they are this old on the collector's clock: at 1 Hz every other
// sample, and a clock sent is never older than this. A clock that lags a
// second behind is well within what such an estimate is good for (the
// kernel's own figure may already be that old for a CPU it leaves idle).
constexpr double kCpuinfoRefreshSec = 1.9;

} // namespace

void LinuxCollector::collectCpu(metrics::Sample& sample, double now)
{
    // The kernel's tasks before its fork count: see countProcesses().
    text = QString::fromUtf8(readShared(u"proc/loadavg", now));
    const metrics::node::LoadAvg load = metrics::node::parseLoadAvg(text);
    sample.cpu.loadAvg = load.loads;
    tasksBeforeForks = load.tasks;

    metrics::proc::StatCounters stat =
        metrics::proc::parseStatCounters(readShared(u"proc/stat", now));
    forks = stat.forks;
    const QList<metrics::proc::CpuTimes> times = std::move(stat.cpus);
    // An unreadable /proc/stat keeps the last good ticks for the next sample.
    if (!times.isEmpty()) {
        std::optional<metrics::CpuTicks> total;
        QList<std::optional<metrics::CpuTicks>> current;
        QList<const metrics::proc::CpuTimes*> lines; // by CPU number
        for (const metrics::proc::CpuTimes& t : times) {
            if (t.cpuIndex == -1) {
                if (!total)
                    total = metrics::CpuTicks{t.total, t.idle};
            } else if (t.cpuIndex >= 0 && t.cpuIndex <= kMaxCpu) {
                if (current.size() <= t.cpuIndex) {
                    current.resize(t.cpuIndex + 1);
                    lines.resize(t.cpuIndex + 1);
                }
                current[t.cpuIndex] = metrics::CpuTicks{t.total, t.idle};
                lines[t.cpuIndex] = &t;
            }
        }

        // A clock that went backwards (a new clock in tests) reads again too.
        if (cpuinfoHasClocks && (!cpuinfoReadAt || now - *cpuinfoReadAt >= kCpuinfoRefreshSec ||
                                 now < *cpuinfoReadAt)) {
            cpuinfoMhz = metrics::proc::parseCpuInfoMhz(files.readBytes(u"proc/cpuinfo"));
            cpuinfoReadAt = now;
        }

        const qsizetype cpus = current.size();
        usage.take(total, std::move(current));

        // An offline CPU keeps its place in the list, with no readings.
        sample.cpu.cores.reserve(cpus);
        for (int id = 0; id < cpus; ++id) {
            metrics::CoreSample core;
            core.id = id;
            if (lines.at(id)) {
                core.pct = usage.corePct(id);
                core.mhz = coreMhz(id);
                // Tick counters are 64 bits and start again only with the
                // CPU; iowait may read a little lower now and then.
                const metrics::proc::CpuTimes& line = *lines.at(id);
                metrics::countCpuModes(core, cpuCounterName(id), line.modes, line.modeCount,
                                       ticksPerSecond, totals, metrics::CounterTotals::Lower::Hold);
            }
            sample.cpu.cores.append(core);
        }
        sample.cpu.totalPct = usage.totalPct();

        clockFiles.finish(cpus);
    }

    sample.cpu.tempC = temperature.read(files, hardwareReading.chips, now);
}

const QString& LinuxCollector::cpuCounterName(int cpu)
{
    while (cpuCounterNames.size() <= cpu)
        cpuCounterNames.append(QStringLiteral("cpu%1").arg(cpuCounterNames.size()));
    return cpuCounterNames.at(cpu);
}

std::optional<double> LinuxCollector::coreMhz(int core)
{
    if (core < cpuinfoMhz.size() && cpuinfoMhz.at(core) > 0.0)
        return cpuinfoMhz.at(core);

    // Where /proc/cpuinfo has no clock for the core (ARM), cpufreq in kHz.
    while (cpufreqPaths.size() <= core)
        cpufreqPaths.append(
            QStringLiteral("cpu%1/cpufreq/scaling_cur_freq").arg(cpufreqPaths.size()));
    clockFiles.read(core, cpufreqPaths.at(core), text);
    const std::optional<quint64> khz = sysfsUnsigned(text);
    if (!khz || *khz == 0)
        return std::nullopt;
    return double(*khz) / 1000.0;
}

} // namespace collect
