#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace collect {

// One mount as /proc/self/mountinfo lists it.
struct MountEntry
{
    QString mountPoint;
    QByteArray fsType;     // with the subtype: "fuse.sshfs"
    QByteArray source;     // the device, or what the file system names instead
    QByteArray fileSystem; // "major:minor" of the mounted file system
    QByteArray root;       // the directory of that file system shown here: "/" for all of it
};

// The mounts in the text of /proc/<pid>/mountinfo, in its order, with the
// kernel's octal escapes (\040 for a blank, \011, \012, \134) decoded. A line
// without all its fields is skipped.
QList<MountEntry> parseMountInfo(QByteArrayView text);

// Mounts that the system keeps for itself and that are never volumes to
// people, as QStorageInfo tells them: at or under /dev, /proc, /sys, /var/run
// or /var/lock, and the initial root file system "rootfs".
bool isSystemMount(const MountEntry& entry);

// The entries without bind mounts made in place: a directory mounted where
// it, or a directory above it, already shows through another mount of the
// same file system. A sandboxed service gets these to change flags (its
// read-only /home, its writable log directory) or to swap in a directory of
// its own (a private /tmp); they add no space and no name of their own.
// Binds of a directory to another place stay, as QStorageInfo lists them.
QList<MountEntry> withoutInPlaceBinds(const QList<MountEntry>& entries);

} // namespace collect
