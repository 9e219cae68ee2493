#pragma once

#include "collect/icollector.h"
#include "collect/linux/controlgroups.h"
#include "collect/linux/cputemperature.h"
#include "collect/linux/filereader.h"
#include "collect/linux/hardwareworker.h"
#include "collect/linux/heldfiles.h"
#include "collect/linux/linkstates.h"
#include "collect/linux/linuxgpus.h"
#include "collect/linux/mounttablevolumes.h"
#include "collect/linux/node/nodesources.h"
#include "collect/linux/sharedtexts.h"
#include "collect/linux/topprocesses.h"
#include "metrics/counterrates.h"
#include "metrics/countertotals.h"
#include "metrics/cpuusage.h"
#include "metrics/procparsers.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace collect {

// The collector for Linux: reads /proc and /sys below a root directory
// ("/" on a live machine, a recorded tree in tests) and feeds the text to
// metrics::proc. A file the machine does not offer leaves its reading empty.
class LinuxCollector : public ICollector
{
public:
    // nvmlLibrary is the file of NVIDIA's management library to load for the
    // NVIDIA cards (empty: none). Unless given, it is the system's
    // libnvidia-ml.so.1 on the live root, and none for a recorded one.
    explicit LinuxCollector(const QString& root = QStringLiteral("/"), Clock clock = {},
                            std::optional<QString> nvmlLibrary = std::nullopt);

    // The host's / mounted at root, as a container sees its host. Besides
    // /proc and /sys below root: the mount table of the host's PID 1, every
    // volume named as the host names it and asked through root with probe;
    // the network of PID 1's namespace; the host's name, system and kernel
    // from its files. NVIDIA's library is the system's unless given.
    struct HostRoot
    {
        QString root;
        MountProbe probe;
    };
    explicit LinuxCollector(HostRoot host, Clock clock = {},
                            std::optional<QString> nvmlLibrary = std::nullopt);

    // Shared out between the fan, sensor, electrical, battery and energy
    // files (a quarter at most), the links' operstate files and, where cpuinfo has
    // no clocks, the clock files.
    void limitHeldFiles(qsizetype files) override;
    void setUsageLists(int groupsDepth, int topProcesses) override;
    void setProcessesWanted(bool wanted) override { processes.setWanted(wanted); }
    metrics::MetricFamilies scrapeFamilies() override;

    // Whether the links' states come from one dump rather than from their
    // operstate files: when more of the interfaces move bytes than operstate
    // files may be held. A held file costs less than half of what a link
    // costs in the dump, a file opened for one read nearly twice as much.
    // How long a sample waits for the hardware read it starts (every few
    // seconds) before it takes the last finished one instead.
    void setHardwareWait(std::chrono::milliseconds wait) { hardware.setWait(wait); }

    static bool readsLinkStatesFromDump(const QList<metrics::proc::NetDevCounters>& interfaces,
                                        qsizetype heldFiles);

protected:
    void hostInfo_(metrics::HostInfo& info) override;
    void collect_(metrics::Sample& sample) override;
    QList<metrics::VolumeSample> volumes_() override;

private:
    // The name a CPU's mode counters are kept under, made as needed.
    const QString& cpuCounterName(int cpu);

    void collectCpu(metrics::Sample& sample, double now);
    std::optional<double> coreMhz(int core);
    void collectMemory(metrics::Sample& sample);
    void collectDisks(metrics::Sample& sample, double now);
    // The interfaces' table, the host's below a host root, in the reader's buffer.
    QByteArrayView netDevTable(double now);
    void collectNetwork(metrics::Sample& sample, double now);
    // listed: the processes a pass over them listed in this sample, if one did.
    void collectSystem(metrics::Sample& sample, std::optional<qsizetype> listed);
    // The operstate files the links of /proc/net/dev would take now.
    qsizetype operstatesWanted();
    // The clock files the CPUs of /proc/stat would take.
    qsizetype clockFilesWanted();
    // The processes /proc lists now, counted again only when a task may
    // have come or gone since the last count; 0 when there is no /proc.
    qsizetype countProcesses();
    // A file that a scrape reads too, kept in shared for it.
    QByteArrayView readShared(QStringView relativePath, double now);
    void collectHardware(metrics::Sample& sample);

    FileReader files;
    // Whether files are read from this machine's own root ("/").
    bool ownRoot = false;
    // Set when watching a host through its root.
    std::optional<HostRoot> host;
    QString cpuModel;
    // Whether /proc/cpuinfo carries "cpu MHz" lines at all (x86 does, ARM
    // does not); without them it is not worth reading on every sample.
    bool cpuinfoHasClocks = false;
    QList<double> cpuinfoMhz;            // by CPU number, as last read
    std::optional<double> cpuinfoReadAt; // on the collector's clock
    metrics::CpuUsage usage;             // from the previous ticks
    QStringList cpufreqPaths;            // by CPU number, made as needed
    // Where /proc/cpuinfo has no clocks, each CPU's cpufreq file, held open
    // by CPU number: up to this many unless limited, as with the links below.
    static constexpr qsizetype kHeldClockFiles = 512;
    HeldFiles clockFiles;
    CpuTemperature temperature;
    LinuxGpus gpus;
    metrics::CounterRates rates;
    // The counters as exposed, carried past 32-bit wraps; pruned with the rates.
    metrics::CounterTotals totals;
    QStringList cpuCounterNames; // by CPU number
    double ticksPerSecond = 100.0;
    // On the live system (root "/"), the links' states in one dump, for
    // when more links move bytes than there are held files; a recorded tree
    // has only files.
    std::unique_ptr<LinkStates> links;
    // Each interface's operstate file, held open by its place in
    // /proc/net/dev. Descriptors are shared with the clients, so no more
    // than this many unless limited; a host with more links is rare.
    static constexpr qsizetype kHeldOperstates = 512;
    HeldFiles operstates;
    QString text;             // reused for every file read
    QByteArray operstatePath; // an interface's "NAME/operstate" in its bytes, for a moment
    // Fans, sensors, electrical inputs, batteries and supplies, read on a
    // thread of its own; the last reading it finished, with the chips the
    // CPU temperature and the GPUs take their files from.
    HardwareWorker hardware;
    HardwareWorker::Reading hardwareReading;
    ControlGroups groups;
    TopProcesses processes;
    std::unique_ptr<node::NodeSources> nodeSources; // made at the first scrape
    // How many of the scrape's fixed kernel files it keeps open, out of the
    // held files' share (limitHeldFiles()).
    qsizetype scrapeFiles = KeptFiles::kMost;
    std::optional<quint64> lastProcesses; // counted for the latest sample
    // This sample's /proc/loadavg count of tasks, read before its fork count
    // of /proc/stat; and the last listing of /proc, with the fork count and
    // the count of tasks read (in that order) before it.
    std::optional<quint64> tasksBeforeForks, forks;
    struct Counted
    {
        quint64 forks = 0;
        quint64 tasks = 0;
        qsizetype processes = 0;
    };
    std::optional<Counted> counted;
    // The files the latest sample read that a scrape reads too.
    SharedTexts shared;
};

} // namespace collect
