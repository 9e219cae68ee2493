/*
 * Writes device families from two inputs: the parsed counters of /proc/net/dev and the attributes
 * read from sysfs. Both functions work alike: they gather the first entry of each name into a list
 * of pointers, return if it is empty, then walk that list once for a family. A family is opened
 * before it is known whether a device has a value for it, so most are checked afterwards and taken
 * out again if none had.
 */
#include "metrics/node/networkdevices.h"

#include "metrics/node/networkfields.h"

#include <QSet>

namespace metrics::node {

namespace {

// A place in kCounterColumns is also the column number given to readable() and counters, so its
// order must match the parser's.
struct CounterColumn
{
    const char* stem;
    const char* help;
};

// The columns of /proc/net/dev, in its order.
const CounterColumn kCounterColumns[proc::kNetDevColumns] = {
    {"network_receive_bytes_total", "Bytes received on a network device."},
    {"network_receive_packets_total", "Packets received on a network device."},
    {"network_receive_errs_total", "Receive errors on a network device."},
    {"network_receive_drop_total", "Received packets a network device dropped."},
    {"network_receive_fifo_total", "Receive FIFO overruns on a network device."},
    {"network_receive_frame_total", "Received frames a network device found malformed."},
    {"network_receive_compressed_total", "Compressed packets received on a network device."},
    {"network_receive_multicast_total", "Multicast packets received on a network device."},
    {"network_transmit_bytes_total", "Bytes sent on a network device."},
    {"network_transmit_packets_total", "Packets sent on a network device."},
    {"network_transmit_errs_total", "Transmit errors on a network device."},
    {"network_transmit_drop_total", "Packets to send a network device dropped."},
    {"network_transmit_fifo_total", "Transmit FIFO underruns on a network device."},
    {"network_transmit_colls_total", "Collisions while sending on a network device."},
    {"network_transmit_carrier_total", "Carrier losses while sending on a network device."},
    {"network_transmit_compressed_total", "Compressed packets sent on a network device."},
};

// The devices node_exporter leaves out of these counters unless told
// otherwise.
bool excludedFromCounters(const QString& device)
{
    return device == QLatin1String("lo");
}

// A family that got no series is not there at all: it would stand for the
// sample's family of its name under node_exporter's names.
void dropIfEmpty(MetricFamilies& out)
{
    // Looks at the last family alone, so it must run before another is added, and out must not be
    // empty. A reference to that family must not be used afterwards, as the family may be gone.
    if (out.last().series.isEmpty())
        out.removeLast();
}

QList<MetricLabel> deviceLabel(const QString& device)
{
    return {MetricLabel{"device", device}};
}

} // namespace

void addDeviceCounters(const QList<proc::NetDevLine>& lines, MetricFamilies& out)
{
    QSet<QString> seen;
    seen.reserve(lines.size());
    // Pointers into lines, to spare copies; lines is not changed while they are in use.
    QList<const proc::NetDevLine*> kept;
    kept.reserve(lines.size());
    for (const proc::NetDevLine& line : lines) {
        if (excludedFromCounters(line.name) || seen.contains(line.name))
            continue;
        seen.insert(line.name);
        kept.append(&line);
    }
    if (kept.isEmpty())
        return;
    for (int column = 0; column < proc::kNetDevColumns; ++column) {
        MetricFamily& family = addFamily(out, kCounterColumns[column].stem,
                                         kCounterColumns[column].help, MetricType::Counter);
        // readable() is asked for each column, so a line with one bad counter still gives its
        // others.
        for (const proc::NetDevLine* line : kept)
            if (line->readable(column))
                family.add(deviceLabel(line->name), double(line->counters[std::size_t(column)]));
        dropIfEmpty(out);
    }
}

// There is no range test here: file must be a valid place in kDeviceAttributeFiles. Place 3, for
// example, gives speed.
QByteArray& attribute(DeviceAttributes& device, int file)
{
    QByteArray* const members[] = {
        &device.operstate, &device.carrier,   &device.mtu,    &device.speed,
        &device.address,   &device.broadcast, &device.duplex, &device.ifalias,
    };
    // Catches a file added on one side only, but not two entries swapped, which would put one
    // file's text in another's member.
    static_assert(std::size(members) == std::size(kDeviceAttributeFiles));
    return *members[file];
}

void addDeviceAttributes(const QList<DeviceAttributes>& devices, MetricFamilies& out)
{
    QSet<QString> seen;
    seen.reserve(devices.size());
    QList<const DeviceAttributes*> kept;
    kept.reserve(devices.size());
    for (const DeviceAttributes& device : devices) {
        if (seen.contains(device.device))
            continue;
        seen.insert(device.device);
        kept.append(&device);
    }
    // network_info below is not passed to dropIfEmpty: it relies on this return, as a device kept
    // always gives it a series.
    if (kept.isEmpty())
        return;

    MetricFamily& up =
        addFamily(out, "network_up", "Whether a network device's operstate is up (1) or not (0).");
    // An operstate other than "up" gives 0, "unknown" and "dormant" too; an empty one gives no
    // series, so that unread is not taken for down.
    for (const DeviceAttributes* device : kept)
        if (!device->operstate.isEmpty())
            up.add(deviceLabel(device->device), device->operstate == "up" ? 1 : 0);
    dropIfEmpty(out);

    // A number's attribute, scaled; left out where it is none.
    const auto addNumbers = [&](const char* stem, const char* help,
                                QByteArray DeviceAttributes::*member, double scale) {
        // The member pointer picks the attribute, so one loop serves carrier, MTU and speed.
        MetricFamily& family = addFamily(out, stem, help);
        for (const DeviceAttributes* device : kept) {
            // Empty text is no number and drops out here. A speed of "1000" comes out as 1000 *
            // 125000 = 125000000, while "-1" is stopped by the sign test before it could become
            // -125000.
            const std::optional<double> value = decimalNumber(device->*member);
            if (value && *value >= 0)
                family.add(deviceLabel(device->device), *value * scale);
        }
        dropIfEmpty(out);
    };
    addNumbers("network_carrier", "Whether a network device has a carrier (1) or not (0).",
               &DeviceAttributes::carrier, 1);
    addNumbers("network_mtu_bytes", "The largest packet a network device sends, in bytes.",
               &DeviceAttributes::mtu, 1);
    // Megabits a second in bytes a second; a driver that does not know says -1.
    addNumbers("network_speed_bytes", "The speed of a network device's link, in bytes per second.",
               &DeviceAttributes::speed, 125000);

    MetricFamily& info =
        addFamily(out, "network_info", "What sysfs says of a network device in text; always 1.");
    for (const DeviceAttributes* device : kept) {
        // As QString: an attribute holds bytes, its label their UTF-8.
        info.add({MetricLabel{"address", QString::fromUtf8(device->address)},
                  MetricLabel{"broadcast", QString::fromUtf8(device->broadcast)},
                  MetricLabel{"device", device->device},
                  MetricLabel{"duplex", QString::fromUtf8(device->duplex)},
                  MetricLabel{"ifalias", QString::fromUtf8(device->ifalias)},
                  MetricLabel{"operstate", QString::fromUtf8(device->operstate)}},
                 1);
    }
}

} // namespace metrics::node
