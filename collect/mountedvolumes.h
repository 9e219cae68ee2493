#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class QStorageInfo;

namespace collect {

// What the volume listing needs to know of one mounted volume.
struct MountedVolume
{
    bool valid = false;
    bool ready = false;
    qint64 bytesTotal = 0;
    qint64 bytesFree = 0;
    QByteArray fsType;
    QByteArray device;
    QString rootPath; // the mount point as shown: metrics::visibleName() of path
    QByteArray path;  // the mount point's own bytes, for the system's calls
    // What an ordinary user may still write, and the file nodes, where told.
    std::optional<qint64> bytesAvailable = {};
    std::optional<quint64> files = {};
    std::optional<quint64> filesFree = {};
    // Whether the file system takes no writes at that mount, where told.
    std::optional<bool> readOnly = {};
};

// Whether a volume, known so far only by its mount table entry (mount point,
// type and device; no sizes yet), is worth asking for its size.
using VolumeFilter = bool (*)(const MountedVolume& volume);

// The mounted volumes in the system's order, as QStorageInfo::mountedVolumes()
// lists them, but only those that wanted accepts, with their sizes. Where the
// system allows, the mount table is read without touching any mounted file
// system and only the accepted volumes are asked for their size, so that a
// hung network mount that is not wanted cannot block the call. One
// implementation per system, chosen by CMake.
QList<MountedVolume> mountedVolumes(VolumeFilter wanted);

// What QStorageInfo knows of a volume; asking it may touch the file system.
MountedVolume fromStorageInfo(const QStorageInfo& storage);

} // namespace collect
