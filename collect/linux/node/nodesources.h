#pragma once

#include "collect/linux/filereader.h"
#include "collect/linux/mounttablevolumes.h"
#include "metrics/metricfamily.h"

#include <QList>
#include <QString>

#include <optional>

// The families node_exporter's users know, read from the kernel's files when
// a scrape asks for them: each source reads its files and adds its families,
// named by stem, with node_exporter's labels, units and meanings.
namespace collect::node {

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
};

using Source = void (*)(Place& place, metrics::MetricFamilies& out);

class NodeSources
{
public:
    explicit NodeSources(Place place);

    // Every source's families, read now.
    metrics::MetricFamilies read();

    // Where they are read from, for what changes between scrapes.
    Place& where() { return place; }

private:
    Place place;
};

} // namespace collect::node
