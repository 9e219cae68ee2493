#pragma once

#include "metrics/metricfamily.h"
#include "metrics/procparsers.h"

#include <QByteArray>
#include <QList>
#include <QString>

// node_exporter's families of network devices: the counters of
// /proc/net/dev, and what sysfs says of each device.
namespace metrics::node {

// The counters of every device but "lo", one family a column of
// /proc/net/dev ("network_receive_bytes_total"), labelled by device. A
// counter a line lacks, or that is no number, is left out; a name seen
// before keeps its first line.
void addDeviceCounters(const QList<proc::NetDevLine>& lines, MetricFamilies& out);

// A device's attributes as read from sys/class/net/<device>/, each trimmed;
// empty where the file could not be read (a link that is down has no
// carrier, a virtual one no speed or duplex).
struct DeviceAttributes
{
    QString device;
    QByteArray operstate;
    QByteArray carrier;
    QByteArray mtu;
    QByteArray speed; // Mbit/s, -1 when the driver does not know
    QByteArray address;
    QByteArray broadcast;
    QByteArray duplex;
    QByteArray ifalias;
};

// The sysfs files each device's attributes come from, in the order of
// DeviceAttributes' members after the device.
inline constexpr const char* kDeviceAttributeFiles[] = {
    "operstate", "carrier", "mtu", "speed", "address", "broadcast", "duplex", "ifalias",
};

// The attribute of DeviceAttributes that a file of kDeviceAttributeFiles
// fills, by its place there.
QByteArray& attribute(DeviceAttributes& device, int file);

// network_up, network_carrier, network_mtu_bytes, network_speed_bytes and
// network_info, labelled by device; an attribute that could not be read, or
// that is no number where one is wanted, leaves its series out (a speed
// below zero too), and network_info gives it as empty text.
void addDeviceAttributes(const QList<DeviceAttributes>& devices, MetricFamilies& out);

} // namespace metrics::node
