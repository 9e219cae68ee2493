#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace collect {

// One mount as /proc/self/mountinfo lists it.
struct MountEntry
{
    QString mountPoint; // as shown: metrics::visibleName() of mountPath
    QByteArray fsType;  // with the subtype: "fuse.sshfs"
    QByteArray source;  // the device, or what the file system names instead
    QByteArray id;
    QByteArray parentId;      // the mount this one is mounted on
    QByteArray deviceNumbers; // "major:minor" of the file system
    QByteArray root;          // what of the file system is mounted: "/", or a subtree or a file
    QByteArray superOptions;  // the file system's own options; empty when the line has none
    QByteArray mountPath;     // the mount point's own bytes, for the system's calls
    QByteArray mountOptions;  // this mount's own options: "rw,relatime"
};

// The mounts in the text of /proc/<pid>/mountinfo, in its order, with the
// kernel's octal escapes (\040 for a blank, \011, \012, \134) decoded. A line
// without all its fields is skipped; the super options may be missing.
QList<MountEntry> parseMountInfo(QByteArrayView text);

// Mounts that the system keeps for itself and that are never volumes to
// people, as QStorageInfo tells them: at or under /dev, /proc, /sys, /var/run
// or /var/lock, and the initial root file system "rootfs".
bool isSystemMount(const MountEntry& entry);

} // namespace collect
