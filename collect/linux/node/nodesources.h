#pragma once

#include "collect/linux/filereader.h"
#include "collect/linux/keptfiles.h"
#include "collect/linux/linkstates.h"
#include "collect/linux/mounttablevolumes.h"
#include "collect/linux/sharedtexts.h"
#include "collect/slowreads.h"
#include "metrics/metricfamily.h"

#include <QList>
#include <QString>

#include <optional>

// The families node_exporter's users know, read from the kernel's files when
// a scrape asks for them: each source reads its files and adds its families,
// named by stem, with node_exporter's labels, units and meanings.
namespace collect::node {

// The host's facts that move only when the system is upgraded or
// reconfigured (its release, SELinux, the clock sources): read again every
// minute, shown as last read in between.
struct SlowFacts
{
    static constexpr double kEverySec = 60.0;
    metrics::MetricFamilies release; // os-release and SELinux
    metrics::MetricFamilies clocks;  // the clock sources
    SlowReads reads{kEverySec};
};

// What a source reads from.
struct Place
{
    // The files below the root: the machine's, or the watched host's.
    FileReader& files;
    // Below it, the network files of the host's namespace: "proc/net", or
    // PID 1's "proc/1/net" when watching a host through its root.
    QString procNet;
    // The host's mount table: "proc/self/mountinfo", or PID 1's.
    QString mountTable;
    // How a volume's numbers are asked for: the system's, or the one given
    // for watching a host through its root (see LinuxCollector::volumes_()).
    MountProbe probe;
    // Whether the root is "/": the agent's own system calls (uname, adjtimex,
    // statvfs) then speak for the machine whose files are read.
    bool liveRoot = true;
    // The host's / as the agent sees it, when watching one through its root.
    QString hostRoot;
    // The families the hardware thread read last (fans, sensors, supplies,
    // zones), kept with its reading; none before the first.
    const metrics::MetricFamilies* hardware = nullptr;
    // The processes the collector's latest sample counted in /proc (it
    // lists /proc for every sample); counted again when none.
    std::optional<quint64> processes = std::nullopt;
    // On the live system (root "/"), the links of the agent's network
    // namespace in one dump; null where the files are read instead.
    LinkStates* links = nullptr;
    // The texts of the files the collector's latest sample read too; a
    // fixed file read within SharedTexts::kFreshSec of it is taken from here.
    const SharedTexts* shared = nullptr;
    // The collector's clock at this scrape, in seconds: when the slow facts
    // are due.
    double nowSec = 0;
    // Set by the NodeSources that owns them: the fixed kernel files kept
    // open between scrapes, and the slow facts as last read.
    KeptFiles* kept = nullptr;
    SlowFacts* facts = nullptr;
};

// A fixed file of /proc or /sys (its name leads to the same file while the
// machine runs), through the kept files where there are some.
QByteArrayView readFixed(Place& place, QStringView relativePath);

using Source = void (*)(Place& place, metrics::MetricFamilies& out);

class NodeSources
{
public:
    // Keeps up to keptFiles of the fixed kernel files open between scrapes.
    explicit NodeSources(Place place, qsizetype keptFiles = KeptFiles::kMost);
    NodeSources(const NodeSources&) = delete;
    NodeSources& operator=(const NodeSources&) = delete;

    // Every source's families, read now.
    metrics::MetricFamilies read();

    // Where they are read from, for what changes between scrapes.
    Place& where() { return place; }

    // Keeps no more than `files` open from now on (see KeptFiles::setLimit()).
    void limitKeptFiles(qsizetype files) { kept.setLimit(files); }
    // How many files it keeps open now.
    qsizetype keptFiles() const { return kept.held(); }

private:
    Place place;
    KeptFiles kept;
    SlowFacts facts;
};

} // namespace collect::node
