#pragma once

#include "metrics/metricfamily.h"

#include <QList>
#include <QString>

// node_exporter's filesystem families, from what a mount's file system said
// of itself.
namespace metrics::node {

struct FilesystemReading
{
    QString device;     // the mount's source
    QString fsType;     // with its subtype: "fuse.sshfs"
    QString mountPoint; // as the host names it
    // Whether the file system answered (statvfs); the figures below count
    // only then.
    bool answered = false;
    bool readOnly = false;
    double sizeBytes = 0;
    double freeBytes = 0;  // the administrator's reserve included
    double availBytes = 0; // what an ordinary user may still write
    double files = 0;
    double filesFree = 0;
};

// A mount's device_error and readonly series, and where it answered its
// sizes and file nodes. A mount point listed twice keeps its first reading.
void addFilesystemFamilies(const QList<FilesystemReading>& mounts, MetricFamilies& out);

} // namespace metrics::node
