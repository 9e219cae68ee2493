// The network's node_exporter parsers on any text, each handed the same
// bytes as the file it reads: whatever the text, no stem comes twice, no
// family has a series twice, none is written without a series, and every
// value is a number.

#include "metrics/node/networkarp.h"
#include "metrics/node/networkconntrack.h"
#include "metrics/node/networkdevices.h"
#include "metrics/node/networkprotocols.h"
#include "metrics/node/networksockets.h"
#include "metrics/node/networksoftnet.h"
#include "metrics/procparsers.h"
#include "tests/fuzz/fuzzcheck.h"

#include <QSet>

namespace {

QString seriesKey(const metrics::MetricSeries& series)
{
    QString key;
    for (const metrics::MetricLabel& label : series.labels)
        key += QString::fromLatin1(label.name) + u'=' + label.value + u'\n';
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    metrics::MetricFamilies out;

    const QList<metrics::proc::NetDevLine> lines = metrics::proc::parseNetDevLines(bytes);
    metrics::node::addDeviceCounters(lines, out);
    // Every attribute of every listed device the same text, trimmed.
    QList<metrics::node::DeviceAttributes> devices;
    for (const metrics::proc::NetDevLine& line : lines) {
        metrics::node::DeviceAttributes device;
        device.device = line.name;
        for (int file = 0; file < int(std::size(metrics::node::kDeviceAttributeFiles)); ++file)
            metrics::node::attribute(device, file) = bytes.trimmed().toByteArray();
        devices.append(device);
    }
    metrics::node::addDeviceAttributes(devices, out);

    metrics::node::ProtocolCounters protocols;
    protocols.readTable(bytes);
    protocols.readIpv6(bytes);
    protocols.addFamilies(out);

    metrics::node::SocketCounts sockets;
    sockets.read(bytes);
    sockets.addFamilies(out, 4096);

    metrics::node::addSoftnetFamilies(bytes, out);
    metrics::node::addConntrackFamilies(metrics::node::parseSysctlNumber(bytes), std::nullopt,
                                        metrics::node::parseConntrackStatistics(bytes), out);
    metrics::node::addArpFamilies(bytes, out);

    QSet<QByteArray> stems;
    for (const metrics::MetricFamily& family : std::as_const(out)) {
        fuzz::check(!stems.contains(family.stem), "no stem twice",
                    QString::fromLatin1(family.stem));
        stems.insert(family.stem);
        fuzz::check(!family.series.isEmpty(), "no family without a series",
                    QString::fromLatin1(family.stem));
        QSet<QString> seen;
        for (const metrics::MetricSeries& series : family.series) {
            const QString key = seriesKey(series);
            fuzz::check(!seen.contains(key), "no series twice", key);
            seen.insert(key);
            fuzz::check(std::isfinite(series.value), "every value a number", key);
        }
    }
    return 0;
}
