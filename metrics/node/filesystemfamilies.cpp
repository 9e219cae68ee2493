/*
 * Lists mounts as metric families labelled by device, type and mount point. The mounts are first
 * reduced to one per mount point; each kept one then gets an error and a read-only series, and the
 * table's figures follow for those that answered. Choosing which mounts to show is left to the
 * caller.
 */
#include "metrics/node/filesystemfamilies.h"

#include <QSet>

namespace metrics::node {

namespace {

// Ties a family's texts to the field it shows, so one loop can write all the figures.
struct Figure
{
    const char* stem;
    const char* help;
    double FilesystemReading::*field;
};

const Figure kFigures[] = {
    {"filesystem_size_bytes", "Filesystem size in bytes.", &FilesystemReading::sizeBytes},
    {"filesystem_free_bytes", "Filesystem free space in bytes.", &FilesystemReading::freeBytes},
    {"filesystem_avail_bytes", "Filesystem space available to non-root users in bytes.",
     &FilesystemReading::availBytes},
    {"filesystem_files", "Filesystem total file nodes.", &FilesystemReading::files},
    {"filesystem_files_free", "Filesystem total free file nodes.", &FilesystemReading::filesFree},
};

QList<MetricLabel> labelsOf(const FilesystemReading& mount)
{
    return {{"device", mount.device}, {"fstype", mount.fsType}, {"mountpoint", mount.mountPoint}};
}

} // namespace

void addFilesystemFamilies(const QList<FilesystemReading>& mounts, MetricFamilies& out)
{
    // Pointers into mounts, kept in the order given.
    QList<const FilesystemReading*> kept;
    QSet<QString> seen;
    for (const FilesystemReading& mount : mounts) {
        if (!seen.contains(mount.mountPoint)) {
            seen.insert(mount.mountPoint);
            kept.append(&mount);
        }
    }
    // Filled before the next addFamily, which may move the list and leave this reference dangling.
    MetricFamily& error =
        addFamily(out, "filesystem_device_error",
                  "Whether an error occurred while getting statistics for the given device.");
    for (const FilesystemReading* mount : kept)
        error.add(labelsOf(*mount), mount->answered ? 0 : 1);
    MetricFamily& readOnly = addFamily(out, "filesystem_readonly", "Filesystem read-only status.");
    for (const FilesystemReading* mount : kept)
        readOnly.add(labelsOf(*mount), mount->readOnly ? 1 : 0);
    for (const Figure& figure : kFigures) {
        MetricFamily& family = addFamily(out, figure.stem, figure.help);
        // A mount that did not answer is skipped, as its default figures would read as a size of
        // 0; its error series of 1 tells of it instead.
        for (const FilesystemReading* mount : kept)
            if (mount->answered)
                family.add(labelsOf(*mount), mount->*figure.field);
    }
}

} // namespace metrics::node
