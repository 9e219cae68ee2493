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

// The entries without those that show only a part of a file system that
// another entry shows from higher up (a bind mount of a directory inside it,
// as a service's private /tmp or its writable directories): the same space
// again under another name, no volume of its own.
QList<MountEntry> withoutPartRepeats(const QList<MountEntry>& entries);

} // namespace collect
