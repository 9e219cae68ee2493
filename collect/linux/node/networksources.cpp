#include "collect/linux/node/networksources.h"

#include "collect/linux/heldfiles.h"
#include "metrics/node/networkarp.h"
#include "metrics/node/networkconntrack.h"
#include "metrics/node/networkdevices.h"
#include "metrics/node/networkprotocols.h"
#include "metrics/node/networksockets.h"
#include "metrics/node/networksoftnet.h"
#include "metrics/procparsers.h"
#include "metrics/visiblenames.h"

#include <unistd.h>

namespace collect::node {

namespace {

QByteArrayView readNet(Place& place, QStringView file)
{
    return readFixed(place, QString(place.procNet + u'/' + file.toString()));
}

// A device's attribute files, opened from its own directory, so that its
// class link is followed once, not once a file. A name that is not its
// text's UTF-8 is opened by its bytes from sys/class/net.
void readAttributes(FileReader& files, metrics::node::DeviceAttributes& device)
{
    QByteArray nameBytes;
    metrics::appendNameBytes(nameBytes, device.device);
    const bool plain = nameBytes == device.device.toUtf8();
    const QString dir =
        plain ? QStringLiteral("sys/class/net/") + device.device : QStringLiteral("sys/class/net");
    HeldFiles attributes(files, dir, 0);
    QByteArray path;
    int file = 0;
    for (const char* name : metrics::node::kDeviceAttributeFiles) {
        QByteArrayView text;
        if (plain) {
            text = attributes.readBytes(-1, QByteArrayView(name));
        } else {
            path = nameBytes + '/' + name;
            text = attributes.readBytes(-1, QByteArrayView(path));
        }
        metrics::node::attribute(device, file++) = text.trimmed().toByteArray();
    }
}

} // namespace

void readNetworkDevices(Place& place, metrics::MetricFamilies& out)
{
    const QList<metrics::proc::NetDevLine> lines =
        metrics::proc::parseNetDevLines(readNet(place, u"dev"));
    metrics::node::addDeviceCounters(lines, out);
    QList<metrics::node::DeviceAttributes> devices;
    devices.reserve(lines.size());
    for (const metrics::proc::NetDevLine& line : lines) {
        metrics::node::DeviceAttributes device;
        device.device = line.name;
        readAttributes(place.files, device);
        devices.append(device);
    }
    metrics::node::addDeviceAttributes(devices, out);
}

void readNetworkProtocols(Place& place, metrics::MetricFamilies& out)
{
    metrics::node::ProtocolCounters counters;
    counters.readTable(readNet(place, u"netstat"));
    counters.readTable(readNet(place, u"snmp"));
    counters.readIpv6(readNet(place, u"snmp6"));
    counters.addFamilies(out);
}

void readSockets(Place& place, metrics::MetricFamilies& out)
{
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
    if (!entries && place.liveRoot)
        entries = metrics::node::parseSysctlNumber(
            readFixed(place, u"proc/sys/net/netfilter/nf_conntrack_count"));
    const std::optional<double> limit = metrics::node::parseSysctlNumber(
        readFixed(place, u"proc/sys/net/netfilter/nf_conntrack_max"));
    metrics::node::addConntrackFamilies(entries, limit, statistics, out);
}

void readArp(Place& place, metrics::MetricFamilies& out)
{
    metrics::node::addArpFamilies(readNet(place, u"arp"), out);
}

} // namespace collect::node
