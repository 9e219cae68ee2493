/*
 * Reads the network families, mostly from the files below place.procNet, and hands each text to a
 * metrics parser. Protocols and sockets gather several files in one object before it adds its
 * families. The device reader joins the device table with a link dump or sysfs files, and the
 * conntrack reader also turns to proc/sys/net.
 */
#include "collect/linux/node/networksources.h"

#include "collect/linux/linkstates.h"
#include "collect/linux/node/linkattributes.h"
#include "metrics/node/networkarp.h"
#include "metrics/node/networkconntrack.h"
#include "metrics/node/networkdevices.h"
#include "metrics/node/networkprotocols.h"
#include "metrics/node/networksockets.h"
#include "metrics/node/networksoftnet.h"
#include "metrics/procparsers.h"

#include <unistd.h>

namespace collect::node {

namespace {

// The view is good only until the next read, so callers parse it at once.
QByteArrayView readNet(Place& place, QStringView file)
{
    return readFixed(place, QString(place.procNet + u'/' + file.toString()));
}

} // namespace

void readNetworkDevices(Place& place, metrics::MetricFamilies& out)
{
    // This table decides which devices are shown: one that is only in the link dump is left out.
    const QList<metrics::proc::NetDevLine> lines =
        metrics::proc::parseNetDevLines(readNet(place, u"dev"));
    metrics::node::addDeviceCounters(lines, out);
    // On the live system one dump gives all but the speed and duplex of
    // running devices; a device it lacks (come since) is read from its files.
    std::optional<QList<rtnetlink::LinkRecord>> links;
    if (place.links && !lines.isEmpty())
        links = place.links->readLinks();
    // The pointers lead into the list held by links, which must stay unchanged for as long as the
    // map is used.
    QHash<QString, const rtnetlink::LinkRecord*> byName;
    if (links) {
        byName.reserve(links->size());
        for (const rtnetlink::LinkRecord& link : *links)
            byName.insert(link.name, &link);
    }
    QList<metrics::node::DeviceAttributes> devices;
    devices.reserve(lines.size());
    for (const metrics::proc::NetDevLine& line : lines) {
        metrics::node::DeviceAttributes device;
        device.device = line.name;
        // A missing name gives null. Without a dump the map is empty, so each device is read from
        // its files. With one, a device that is down costs no file access, and one that is up has
        // just its speed and duplex read.
        if (const rtnetlink::LinkRecord* link = byName.value(line.name)) {
            takeLinkAttributes(*link, device);
            if (hasLinkSettings(*link))
                readAttributeFiles(place.files, device, true);
        } else {
            readAttributeFiles(place.files, device);
        }
        devices.append(std::move(device));
    }
    metrics::node::addDeviceAttributes(devices, out);
}

void readNetworkProtocols(Place& place, metrics::MetricFamilies& out)
{
    // All three files go into one object before the families are added. netstat and snmp share a
    // layout of paired name and value lines, while snmp6 has one name and value to a line and
    // needs its own reader.
    metrics::node::ProtocolCounters counters;
    counters.readTable(readNet(place, u"netstat"));
    counters.readTable(readNet(place, u"snmp"));
    counters.readIpv6(readNet(place, u"snmp6"));
    counters.addFamilies(out);
}

void readSockets(Place& place, metrics::MetricFamilies& out)
{
    // Both files fill the same counts. The kernel gives socket memory in pages, which is why the
    // page size goes along.
    metrics::node::SocketCounts counts;
    counts.read(readNet(place, u"sockstat"));
    counts.read(readNet(place, u"sockstat6"));
    // A host watched through its root runs this kernel, with its pages.
    counts.addFamilies(out, double(::sysconf(_SC_PAGESIZE)));
}

void readSoftnet(Place& place, metrics::MetricFamilies& out)
{
    metrics::node::addSoftnetFamilies(readNet(place, u"softnet_stat"), out);
}

void readConntrack(Place& place, metrics::MetricFamilies& out)
{
    const metrics::node::ConntrackStatistics statistics =
        metrics::node::parseConntrackStatistics(readNet(place, u"stat/nf_conntrack"));
    // proc/sys/net answers for the reader's own network namespace: a
    // host's count comes from its statistics, as the agent's own does
    // where they are there.
    std::optional<double> entries = statistics.entries;
    // The sysctl is only the second choice, and only on the live root; elsewhere the count stays
    // unset when the statistics have none.
    if (!entries && place.liveRoot)
        entries = metrics::node::parseSysctlNumber(
            readFixed(place, u"proc/sys/net/netfilter/nf_conntrack_count"));
    const std::optional<double> limit = metrics::node::parseSysctlNumber(
        readFixed(place, u"proc/sys/net/netfilter/nf_conntrack_max"));
    // The count and the limit are each optional, so one is passed on even when the other could not
    // be read.
    metrics::node::addConntrackFamilies(entries, limit, statistics, out);
}

void readArp(Place& place, metrics::MetricFamilies& out)
{
    metrics::node::addArpFamilies(readNet(place, u"arp"), out);
}

} // namespace collect::node
