#include "collect/linux/node/kernelsources.h"

#include "collect/hostroot.h"
#include "collect/linux/node/kernelcalls.h"
#include "metrics/node/cpufreq.h"
#include "metrics/node/cpustat.h"
#include "metrics/node/kernelstats.h"
#include "metrics/node/loadavg.h"
#include "metrics/node/memory.h"
#include "metrics/node/pressure.h"
#include "metrics/node/timex.h"

#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace collect::node {

namespace {

bool isNumber(QByteArrayView name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A small file's bytes, kept past the next read.
QByteArray bytesOf(Place& place, QStringView path)
{
    return readFixed(place, path).toByteArray();
}

} // namespace

void readCpuStat(Place& place, metrics::MetricFamilies& out)
{
    // /proc/stat counts in the ticks of the user interface's clock.
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    metrics::node::addStatFamilies(readFixed(place, u"proc/stat"), ticks > 0 ? double(ticks) : 0,
                                   out);
}

void readLoadAndProcesses(Place& place, metrics::MetricFamilies& out)
{
    const metrics::node::LoadAvg load =
        metrics::node::parseLoadAvg(QString::fromLatin1(readFixed(place, u"proc/loadavg")));
    metrics::node::addLoadFamilies(load, out);

    // Cheaper than node_exporter's walk over every process, and not always
    // the same: the threads are every scheduling entity of the kernel (all
    // PID namespaces, the kernel's own threads too) where it sums the
    // threads of the processes its /proc shows, and the PIDs are counted in
    // the PID namespace that /proc below the root belongs to.
    metrics::node::ProcessCounts counts;
    counts.threads = load.tasks;
    if (place.processes)
        counts.pids = place.processes;
    else if (const qsizetype pids = place.files.countEntries(u"proc", isNumber); pids > 0)
        counts.pids = quint64(pids);
    const QByteArray pidMax = bytesOf(place, u"proc/sys/kernel/pid_max");
    metrics::node::addProcessFamilies(counts, pidMax,
                                      readFixed(place, u"proc/sys/kernel/threads-max"), out);
}

void readPressure(Place& place, metrics::MetricFamilies& out)
{
    using metrics::node::PressureResource;
    metrics::node::addPressureFamilies(PressureResource::Cpu,
                                       readFixed(place, u"proc/pressure/cpu"), out);
    metrics::node::addPressureFamilies(PressureResource::Memory,
                                       readFixed(place, u"proc/pressure/memory"), out);
    metrics::node::addPressureFamilies(PressureResource::Io, readFixed(place, u"proc/pressure/io"),
                                       out);
}

void readMemory(Place& place, metrics::MetricFamilies& out)
{
    metrics::node::addMeminfoFamilies(readFixed(place, u"proc/meminfo"), out);
    metrics::node::addVmstatFamilies(readFixed(place, u"proc/vmstat"), out);
}

void readCpuFrequencies(Place& place, metrics::MetricFamilies& out)
{
    // Where the cpufreq core is there but lists no policy, no CPU has a
    // clock to read: not worth a failed open for each.
    const QString policies = place.files.absolutePath(u"sys/devices/system/cpu/cpufreq");
    if (QFileInfo(policies).isDir() &&
        place.files.entries(u"sys/devices/system/cpu/cpufreq").isEmpty())
        return;
    QList<int> cpus;
    for (const QString& name : place.files.entries(u"sys/devices/system/cpu")) {
        if (!name.startsWith(u"cpu"))
            continue;
        bool ok = false;
        const int cpu = QStringView(name).sliced(3).toInt(&ok);
        if (ok && name.at(3).isDigit())
            cpus.append(cpu);
    }
    std::sort(cpus.begin(), cpus.end());

    QList<metrics::node::CpuScaling> scaling;
    QString path;
    for (const int cpu : cpus) {
        const QString directory = QStringLiteral("sys/devices/system/cpu/cpu%1/cpufreq/").arg(cpu);
        const auto kilohertz = [&](QLatin1String file) {
            path = directory + file;
            return metrics::node::parseKilohertz(place.files.readBytes(path));
        };
        metrics::node::CpuScaling reading{
            cpu, kilohertz(QLatin1String("scaling_cur_freq")), {}, {}};
        // A CPU without the current clock (offline, or no cpufreq) has no
        // limits to read either.
        if (!reading.current)
            continue;
        reading.min = kilohertz(QLatin1String("scaling_min_freq"));
        reading.max = kilohertz(QLatin1String("scaling_max_freq"));
        scaling.append(reading);
    }
    metrics::node::addScalingFamilies(scaling, out);
}

void readKernelTables(Place& place, metrics::MetricFamilies& out)
{
    metrics::node::addFilefdFamilies(readFixed(place, u"proc/sys/fs/file-nr"), out);
    const QByteArray available = bytesOf(place, u"proc/sys/kernel/random/entropy_avail");
    metrics::node::addEntropyFamilies(available,
                                      readFixed(place, u"proc/sys/kernel/random/poolsize"), out);
}

void readSystemNames(Place& place, metrics::MetricFamilies& out)
{
    if (place.liveRoot) {
        if (const std::optional<metrics::node::SystemNames> names = systemNames())
            metrics::node::addUnameFamily(*names, out);
        return;
    }
    // The host's kernel as its /proc tells it, and its name as it gives it
    // itself; the domain name is of the UTS namespace of whoever reads, so
    // it cannot be told for the host.
    const auto kernelName = [&place](const char* file) {
        return metrics::node::parseKernelName(
            place.files.readBytes(QStringLiteral("proc/sys/kernel/") + QLatin1String(file)));
    };
    metrics::node::SystemNames names;
    names.sysname = kernelName("ostype");
    names.release = kernelName("osrelease");
    names.version = kernelName("version");
    names.machine = kernelName("arch");
    names.nodename = hostNameUnder(place.hostRoot);
    metrics::node::addUnameFamily(names, out);
}

void readClock(Place&, metrics::MetricFamilies& out)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    metrics::node::addTimeFamily(std::chrono::duration<double>(now).count(), out);
    // The system's clock is the kernel's, whichever root is read: no
    // namespace moves the wall clock.
    if (const std::optional<metrics::node::ClockDiscipline> clock = clockDiscipline())
        metrics::node::addTimexFamilies(*clock, out);
}

} // namespace collect::node
