#pragma once

#include "collect/linux/filereader.h"
#include "collect/linux/mountinfo.h"
#include "collect/linux/mounttablevolumes.h"

#include <QByteArray>
#include <QList>

namespace collect {

// The mounts of a table that are at or below root, renamed as seen from
// root: "/host/home" below "/host" is "/home". For the agent's own table,
// where the host's PID 1 cannot be read (a /proc mounted with hidepid).
QList<MountEntry> mountsBelow(const QList<MountEntry>& entries, const QByteArray& root);

// The mounts of a host's table whose mount points lead from root to a place
// below it with no link and no ".." on the way, as every point of a kernel's
// own table does. Any other one would be asked, through root, of whatever
// it leads to, in or out of the tree.
QList<MountEntry> mountsStraightBelow(const QList<MountEntry>& entries, const QByteArray& root);

// The host's mounts, as its table (PID 1's, below the root) lists them, or
// where that is hidden the agent's own below root; of either only those
// straight below root.
QList<MountEntry> hostMountTable(FileReader& files, const QString& table, const QByteArray& root);

// The probe that asks the mounts of the host's table through the directory
// where the host's root is mounted: a volume keeps its host name and is asked
// at root followed by its mount point. A mount that is not there (mounted on
// the host after the container started, without shared propagation) shows
// the file system it is mounted on instead, with other device numbers than
// the table's: it is left not ready rather than listed with that one's sizes.
MountProbe probeThroughRoot(const QByteArray& root, const QList<MountEntry>& entries,
                            MountProbe probe);

} // namespace collect
