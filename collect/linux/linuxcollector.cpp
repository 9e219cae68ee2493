#include "collect/linux/linuxcollector.h"

#include "collect/linux/kerneltext.h"
#include "metrics/procparsers.h"

namespace collect {

namespace {

bool isProcessEntry(QByteArrayView name)
{
    for (const char c : name) {
        if (c < '0' || c > '9')
            return false;
    }
    return !name.isEmpty();
}

QString nvmlLibraryFor(const QString& root, std::optional<QString> nvmlLibrary)
{
    if (nvmlLibrary)
        return *nvmlLibrary;
    return root == u"/" ? QStringLiteral("libnvidia-ml.so.1") : QString();
}

} // namespace

LinuxCollector::LinuxCollector(const QString& root, Clock clock, std::optional<QString> nvmlLibrary)
    : ICollector(std::move(clock)), files(root),
      clockFiles(files, u"sys/devices/system/cpu", kHeldClockFiles),
      gpus(nvmlLibraryFor(root, std::move(nvmlLibrary))),
      operstates(files, u"sys/class/net", kHeldOperstates), hardware(files)
{
    if (root == QLatin1String("/"))
        links = std::make_unique<LinkStates>();
    // Neither the model nor whether the kernel writes clock lines changes
    // while the machine runs.
    files.read(u"proc/cpuinfo", text);
    cpuModel = metrics::proc::parseCpuModel(text);
    cpuinfoHasClocks = !metrics::proc::parseCpuInfoMhz(text).isEmpty();
}

void LinuxCollector::limitHeldFiles(qsizetype files)
{
    // Fans, sensors, batteries and energy counters: what they need, up to a quarter.
    const qsizetype hardwareFiles = qBound<qsizetype>(0, hardware.filesWanted(), files / 4);
    hardware.limitHeldFiles(hardwareFiles);
    files -= hardwareFiles;
    // Clock files only where cpuinfo has no clocks to give.
    const qsizetype clocks =
        cpuinfoHasClocks ? 0 : qBound<qsizetype>(0, files / 2, kHeldClockFiles);
    clockFiles.setLimit(clocks);
    operstates.setLimit(qBound<qsizetype>(0, files - clocks, kHeldOperstates));
}

void LinuxCollector::hostInfo_(metrics::HostInfo& info)
{
    info.cpuModel = cpuModel;

    files.read(u"sys/devices/system/cpu/online", text);
    int online = cpuListCount(text);
    if (online == 0) {
        // No /sys (a bare container): every CPU that /proc/stat lists.
        files.read(u"proc/stat", text);
        for (const metrics::proc::CpuTimes& times : metrics::proc::parseStat(text)) {
            if (times.cpuIndex >= 0)
                ++online;
        }
    }
    info.logicalCores = online;

    files.read(u"proc/meminfo", text);
    info.memoryTotalBytes = metrics::proc::parseMeminfo(text).totalBytes;

    gpus.collect(files, info.gpus, nowSec());
}

void LinuxCollector::collect_(metrics::Sample& sample)
{
    const double now = nowSec();
    collectCpu(sample, now);
    collectMemory(sample);
    gpus.collect(files, sample.gpus, now);
    hardware.collect(sample, now);
    collectDisks(sample, now);
    collectNetwork(sample, now);
    rates.prune();
    collectSystem(sample);
}

void LinuxCollector::collectMemory(metrics::Sample& sample)
{
    files.read(u"proc/meminfo", text);
    sample.memory = metrics::proc::parseMeminfo(text);
}

void LinuxCollector::collectSystem(metrics::Sample& sample)
{
    files.read(u"proc/uptime", text);
    sample.system.uptimeS = metrics::proc::parseUptime(text);
    // There is always at least this process; none means no /proc.
    const qsizetype processes = files.countEntries(u"proc", isProcessEntry);
    if (processes > 0)
        sample.system.processes = quint64(processes);
}

} // namespace collect
