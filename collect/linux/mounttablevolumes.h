#pragma once

#include "collect/linux/mountinfo.h"
#include "collect/mountedvolumes.h"

#include <QList>

#include <functional>

namespace collect {

// The mounts that a path reaches: a mount covered by a later one on the same
// mount point is left out, and so is every mount below a covered one, since
// asking their paths would ask the file system on top. In table order.
QList<MountEntry> reachableMounts(const QList<MountEntry>& entries);

// Mounts with the same key show the same file system: the device numbers,
// and for btrfs also the subvolume, each of which is a volume of its own.
QByteArray fileSystemKey(const MountEntry& entry);

// The volume of a mount, known by its table entry alone: nothing asked yet.
MountedVolume unaskedVolume(const MountEntry& entry);

// What the listing asks of a mounted file system, through the system's calls
// or a test's.
struct MountProbe
{
    // Whether the volume's mount point is a mounted file rather than a
    // directory; false when it cannot be told.
    std::function<bool(const MountedVolume& volume)> isFile;
    // Fills in the figures of the volume, or leaves it not ready.
    std::function<void(MountedVolume& volume)> readSpace;
    // "major:minor" of the file system at the volume's path, as the mount
    // table writes them; empty when it cannot be told. May be left unset.
    std::function<QByteArray(const MountedVolume& volume)> deviceNumbers;
};

// The probe that asks this system's file systems, by the mount points' own
// bytes. Where there is a Linux mount table only.
MountProbe systemMountProbe();

// The agent's own mount table from its text; the root alone where there is
// none (no /proc).
QList<MountEntry> ownMountTable(QByteArrayView text);

// The volumes of a mount table, in its order, as df shows them: each file
// system once, under its first reachable mount point; a mounted single file
// (the hosts file a container is given) is never a volume. System mounts and
// those that wanted refuses are left out before anything is asked of them.
QList<MountedVolume> volumesOfMountTable(const QList<MountEntry>& entries, VolumeFilter wanted,
                                         const MountProbe& probe);

} // namespace collect
