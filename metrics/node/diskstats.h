#pragma once

#include "metrics/metricfamily.h"
#include "metrics/procparsers.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

// node_exporter's disk families: the rows of /proc/diskstats and what udev
// knows of each device.
namespace metrics::node {

// The devices node_exporter leaves out unless told otherwise: partitions of
// the usual disks, RAM disks, loop devices and floppies, as the expression
// ^(ram|loop|fd|(h|s|v|xv)d[a-z]|nvme\d+n\d+p)\d+$ says.
bool isExcludedDisk(QStringView device);

// What udev's database ("/run/udev/data/b<major>:<minor>") says of a block
// device, as disk_info shows it; empty where it says nothing.
struct DiskIdentity
{
    QString path;     // ID_PATH
    QString serial;   // ID_SERIAL_SHORT
    QString wwn;      // ID_WWN
    QString model;    // ID_MODEL
    QString revision; // ID_REVISION
};

// A device's record of udev's database: its "E:KEY=value" lines.
DiskIdentity parseUdevIdentity(QByteArrayView text);

struct DiskRow
{
    proc::DiskstatsCounters counters;
    DiskIdentity identity;
};

// Every row's counters in node_exporter's units (bytes, seconds), the
// discard and flush ones where the kernel wrote those columns, and one
// disk_info series a device.
void addDiskFamilies(const QList<DiskRow>& disks, MetricFamilies& out);

} // namespace metrics::node
