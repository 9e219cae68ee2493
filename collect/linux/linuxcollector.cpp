#include "collect/linux/linuxcollector.h"

#include "collect/hostroot.h"
#include "collect/linux/hostmounts.h"
#include "collect/linux/kerneltext.h"
#include "collect/volumes.h"
#include "metrics/node/loadavg.h"
#include "metrics/procparsers.h"

#include <QFile>
#include <unistd.h>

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
      clockFiles(files, u"sys/devices/system/cpu", kHeldClockFiles), temperature(files),
      gpus(nvmlLibraryFor(root, std::move(nvmlLibrary))),
      operstates(files, u"sys/class/net", kHeldOperstates), hardware(root),
      groups(files, QStringLiteral("proc/self/mountinfo")), processes(files)
{
    hardware.start(nowSec());
    ownRoot = root == QLatin1String("/");
    if (ownRoot)
        links = std::make_unique<LinkStates>();
    // Neither the model nor whether the kernel writes clock lines changes
    // while the machine runs.
    files.read(u"proc/cpuinfo", text);
    cpuModel = metrics::proc::parseCpuModel(text);
    cpuinfoHasClocks = !metrics::proc::parseCpuInfoMhz(text).isEmpty();
    // /proc/stat counts in the ticks of the user interface's clock.
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks > 0)
        ticksPerSecond = double(ticks);
}

LinuxCollector::LinuxCollector(HostRoot hostRoot, Clock clock, std::optional<QString> nvmlLibrary)
    : LinuxCollector(hostRoot.root, std::move(clock),
                     nvmlLibrary ? std::move(nvmlLibrary) : QStringLiteral("libnvidia-ml.so.1"))
{
    host = std::move(hostRoot);
    // The host's hierarchy, as its PID 1 has it mounted.
    groups.setMountTable(QStringLiteral("proc/1/mountinfo"));
}

void LinuxCollector::limitHeldFiles(qsizetype files)
{
    // Each kind takes its part of what is left, within its own most.
    // The scrape's fixed kernel files: a sixteenth, up to what they need.
    scrapeFiles = qMin(KeptFiles::kMost, files / 16);
    files -= scrapeFiles;
    if (nodeSources)
        nodeSources->limitKeptFiles(scrapeFiles);
    // Fans, sensors, batteries, energy counters and the CPU temperature's
    // sensors: what they need, up to a quarter; the CPU's first, as they are
    // read on every sample.
    const qsizetype cpuWanted = temperature.filesWanted(this->files, hardware.chips(), nowSec());
    const qsizetype hardwareShare = qMin(hardware.filesWanted() + cpuWanted, files / 4);
    const qsizetype cpuHeld = temperature.limitHeldFiles(qMin(cpuWanted, hardwareShare));
    files -= cpuHeld + hardware.limitHeldFiles(hardwareShare - cpuHeld);
    // Clock files, one a CPU, up to half of the rest, only where cpuinfo
    // has no clocks to give.
    files -= clockFiles.setLimit(cpuinfoHasClocks ? 0 : qMin(clockFilesWanted(), files / 2));
    // The groups' files and each process's stat, read every few seconds:
    // what they need of what the links' operstate files, read every sample,
    // leave; each up to half of that, and what one leaves the other may take.
    const qsizetype lists = files - qMin(operstatesWanted(), files);
    const qsizetype groupsWanted = groups.filesWanted();
    const qsizetype processesWanted = processes.filesWanted();
    const qsizetype forProcesses = qMin(processesWanted, lists - qMin(groupsWanted, lists / 2));
    files -= groups.limitHeldFiles(qMin(groupsWanted, lists - forProcesses));
    files -= processes.limitHeldFiles(forProcesses);
    operstates.setLimit(files);
}

qsizetype LinuxCollector::clockFilesWanted()
{
    // By CPU number: up to the highest /proc/stat lists.
    int cpus = 0;
    for (const metrics::proc::CpuTimes& times :
         metrics::proc::parseStat(files.readBytes(u"proc/stat")))
        cpus = std::max(cpus, times.cpuIndex + 1);
    return cpus;
}

qsizetype LinuxCollector::operstatesWanted()
{
    // Room for a few more to come.
    return metrics::proc::parseNetDev(netDevTable(nowSec())).size() + 16;
}

metrics::MetricFamilies LinuxCollector::scrapeFamilies()
{
    if (!nodeSources) {
        node::Place place{files, QStringLiteral("proc/net"), QStringLiteral("proc/self/mountinfo"),
                          systemMountProbe(), true, QString(), &hardwareReading.families,
                          std::nullopt, links && links->available() ? links.get() : nullptr,
                          // A recorded tree may change under a clock that stands still.
                          ownRoot ? &shared : nullptr};
        if (host) {
            // The host's namespaces, as its PID 1 has them.
            place.procNet = QStringLiteral("proc/1/net");
            place.mountTable = QStringLiteral("proc/1/mountinfo");
            place.probe = host->probe;
            place.liveRoot = false;
            place.hostRoot = host->root;
            place.links = nullptr;
        }
        nodeSources = std::make_unique<node::NodeSources>(std::move(place), scrapeFiles);
    }
    // The hardware's families are read only while scrapes come.
    hardware.takeForScrape(nowSec(), hardwareReading);
    nodeSources->where().processes = lastProcesses;
    nodeSources->where().nowSec = nowSec();
    return nodeSources->read();
}

void LinuxCollector::setUsageLists(int groupsDepth, int topProcesses)
{
    groups.setDepth(groupsDepth);
    processes.setMost(topProcesses);
}

void LinuxCollector::hostInfo_(metrics::HostInfo& info)
{
    info.cpuModel = cpuModel;
    if (host) {
        info.host = hostNameUnder(host->root);
        info.os = osNameUnder(host->root);
        // The same kernel runs the container; this says so for a recorded root too.
        files.read(u"proc/sys/kernel/osrelease", text);
        if (!text.trimmed().isEmpty())
            info.kernel = text.trimmed();
    }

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

    hardware.take(nowSec(), hardwareReading);
    gpus.collect(files, hardwareReading.chips, info.gpus, nowSec());
}

void LinuxCollector::collect_(metrics::Sample& sample)
{
    const double now = nowSec();
    hardware.take(now, hardwareReading);
    collectCpu(sample, now);
    collectMemory(sample);
    gpus.collect(files, hardwareReading.chips, sample.gpus, now);
    collectHardware(sample);
    collectDisks(sample, now);
    collectNetwork(sample, now);
    rates.prune();
    totals.prune();
    const int cpus = int(sample.cpu.cores.size());
    groups.collect(sample, now, cpus);
    collectSystem(sample, processes.collect(sample, now, cpus));
}

QList<metrics::VolumeSample> LinuxCollector::volumes_()
{
    QList<MountEntry> entries;
    MountProbe probe;
    if (host) {
        // The host's own table, as its PID 1 sees it; where that is hidden,
        // the agent's, of what is mounted below the root.
        const QByteArray root = QFile::encodeName(host->root);
        entries = hostMountTable(files, QStringLiteral("proc/1/mountinfo"), root);
        probe = probeThroughRoot(root, entries, host->probe);
    } else if (ownRoot) {
        // The agent's own table, through the reader and its kept buffer: a
        // scrape between ticks takes this table each time.
        entries = ownMountTable(readShared(u"proc/self/mountinfo", nowSec()));
        probe = systemMountProbe();
    } else {
        // A recorded tree has no mounts to ask: the machine's own are listed.
        return ICollector::volumes_();
    }
    const QList<MountedVolume> mounted = volumesOfMountTable(
        entries,
        [](const MountedVolume& volume) {
            return !isExcludedMount(volume.fsType, volume.rootPath);
        },
        probe);
    QList<metrics::VolumeSample> volumes;
    for (const MountedVolume& volume : mounted) {
        if (auto listed = listedVolume(volume))
            volumes.append(*listed);
    }
    return volumes;
}

void LinuxCollector::collectHardware(metrics::Sample& sample)
{
    const metrics::Sample& read = hardwareReading.sample;
    sample.fans = read.fans;
    sample.temperatures = read.temperatures;
    sample.electrical = read.electrical;
    sample.batteries = read.batteries;
    sample.power = read.power;
    // The CPU's sensors were read again for this sample: the list shows
    // the same readings as the CPU's figure.
    const QList<QByteArray>& inputs = hardwareReading.temperatureInputs;
    for (const CpuTemperature::Reading& fresh : temperature.readings()) {
        const qsizetype at = inputs.indexOf(fresh.input);
        if (at >= 0 && at < sample.temperatures.size())
            sample.temperatures[at].tempC = fresh.celsius;
    }
}

void LinuxCollector::collectMemory(metrics::Sample& sample)
{
    // Kernel text is ASCII; read as FileReader::read() would decode it.
    text = QString::fromUtf8(readShared(u"proc/meminfo", nowSec()));
    sample.memory = metrics::proc::parseMeminfo(text);
}

void LinuxCollector::collectSystem(metrics::Sample& sample, std::optional<qsizetype> listed)
{
    files.read(u"proc/uptime", text);
    sample.system.uptimeS = metrics::proc::parseUptime(text);
    // There is always at least this process; none means no /proc. A pass
    // over the processes has just listed them: /proc is not listed twice.
    const qsizetype processes = listed ? *listed : countProcesses();
    if (processes > 0)
        sample.system.processes = quint64(processes);
    lastProcesses = processes > 0 ? std::optional<quint64>(quint64(processes)) : std::nullopt;
}

QByteArrayView LinuxCollector::readShared(QStringView relativePath, double now)
{
    return shared.keep(relativePath, files.readBytes(relativePath), now);
}

qsizetype LinuxCollector::countProcesses()
{
    // Listing /proc is the dearest read of a sample: the kernel looks up
    // every process for it. The kernel counts each task it makes (the fork
    // count of /proc/stat, threads too) and each it lets go (its count of
    // tasks in /proc/loadavg falls): with no task made since the fork count
    // read before the last listing, and the count of tasks, read before this
    // fork count, where it was after that one, no task came or went since
    // that listing, and its processes are the ones there are now. Only on
    // the live system, whose counters speak for the /proc listed.
    if (ownRoot && counted && forks && tasksBeforeForks && forks == counted->forks &&
        tasksBeforeForks == counted->tasks)
        return counted->processes;
    std::optional<quint64> tasksAfterForks;
    if (ownRoot && forks) {
        files.read(u"proc/loadavg", text);
        tasksAfterForks = metrics::node::parseLoadAvg(text).tasks;
    }
    const qsizetype processes = files.countEntries(u"proc", isProcessEntry);
    counted.reset();
    if (processes > 0 && tasksAfterForks)
        counted = Counted{*forks, *tasksAfterForks, processes};
    return processes;
}

} // namespace collect
