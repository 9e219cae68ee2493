/*
 * Turns the kernel's disk counters and mount table into metric families at a scrape. Both readers
 * first build a list of rows from the place's files, dropping excluded entries, and then pass the
 * whole list to a metrics::node function that adds the families to out. Disks take their identity
 * from udev's files, while mounts take their figures from a probe.
 */
#include "collect/linux/node/storagesources.h"

#include "collect/linux/hostmounts.h"
#include "collect/linux/mountinfo.h"
#include "collect/linux/mounttablevolumes.h"
#include "collect/volumes.h"
#include "metrics/node/diskstats.h"
#include "metrics/node/filesystemfamilies.h"
#include "metrics/node/filesystemrules.h"
#include "metrics/procparsers.h"
#include "metrics/visiblenames.h"

#include <QFile>

namespace collect::node {

namespace {

// Whether the mount's own options or its file system's say read-only.
bool mountedReadOnly(const MountEntry& entry)
{
    // Options are compared whole, so "errors=remount-ro" does not count as "ro". A mount with
    // "rw,relatime" whose superOptions hold "ro" is read-only.
    for (const QByteArray* options : {&entry.mountOptions, &entry.superOptions})
        for (const QByteArray& option : options->split(','))
            if (option == "ro")
                return true;
    return false;
}

} // namespace

void readDisks(Place& place, metrics::MetricFamilies& out)
{
    QList<metrics::node::DiskRow> rows;
    for (metrics::proc::DiskstatsCounters& counters :
         metrics::proc::parseDiskstats(readFixed(place, u"proc/diskstats"))) {
        if (metrics::node::isExcludedDisk(counters.name))
            continue;
        // Read after the whole table: each read reuses the reader's buffer.
        rows.append(metrics::node::DiskRow{std::move(counters), {}});
    }
    for (metrics::node::DiskRow& row : rows) {
        // udev files block devices by number: major 8, minor 0 is run/udev/data/b8:0.
        const QString udev =
            QStringLiteral("run/udev/data/b%1:%2").arg(row.counters.major).arg(row.counters.minor);
        // Read through files, not readFixed(), so these files take no place among the kept ones.
        row.identity = metrics::node::parseUdevIdentity(place.files.readBytes(udev));
    }
    metrics::node::addDiskFamilies(rows, out);
}

void readFilesystems(Place& place, metrics::MetricFamilies& out)
{
    QList<MountEntry> entries;
    MountProbe probe = place.probe;
    if (place.liveRoot) {
        entries = parseMountInfo(readFixed(place, place.mountTable));
    } else {
        const QByteArray root = QFile::encodeName(place.hostRoot);
        entries = hostMountTable(place.files, place.mountTable, root);
        // The wrapped probe replaces the plain one, so the loop below serves both cases.
        probe = probeThroughRoot(root, entries, std::move(probe));
    }
    QList<metrics::node::FilesystemReading> mounts;
    for (const MountEntry& entry : reachableMounts(entries)) {
        // These checks come before readSpace(), since asking is the step that can block.
        if (metrics::node::isExcludedMountPoint(entry.mountPath) ||
            metrics::node::isExcludedFilesystemType(entry.fsType) || isNetworkFsType(entry.fsType))
            continue;
        MountedVolume volume = unaskedVolume(entry);
        probe.readSpace(volume);

        metrics::node::FilesystemReading mount;
        mount.device = metrics::visibleName(entry.source);
        mount.fsType = metrics::visibleName(entry.fsType);
        mount.mountPoint = entry.mountPoint;
        mount.answered = volume.valid && volume.ready;
        // The probe's word wins; the mount table's options decide only where it gave none.
        mount.readOnly = volume.readOnly.value_or(mountedReadOnly(entry));
        if (mount.answered) {
            mount.sizeBytes = double(volume.bytesTotal);
            mount.freeBytes = double(volume.bytesFree);
            mount.availBytes = double(volume.bytesAvailable.value_or(0));
            // statvfs says 0 nodes, which the volume keeps as none.
            mount.files = double(volume.files.value_or(0));
            mount.filesFree = double(volume.filesFree.value_or(0));
        }
        // A mount that did not answer is still passed on, with answered false and its figures
        // unset.
        mounts.append(std::move(mount));
    }
    metrics::node::addFilesystemFamilies(mounts, out);
}

} // namespace collect::node
