#include "collect/linux/mountinfo.h"
#include "collect/mountedvolumes.h"

#include <QFile>

#include <cerrno>
#include <sys/statvfs.h>

namespace collect {

namespace {

// Asks the file system itself: this is the call that waits on a hung mount.
void readSpace(MountedVolume& volume)
{
    struct statvfs space;
    int result;
    do {
        result = ::statvfs(QFile::encodeName(volume.rootPath).constData(), &space);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return;
    volume.valid = true;
    volume.ready = true;
    volume.bytesTotal = static_cast<qint64>(space.f_blocks * space.f_frsize);
    // All free blocks, those kept for the administrator included.
    volume.bytesFree = static_cast<qint64>(space.f_bfree * space.f_frsize);
}

} // namespace

QList<MountedVolume> mountedVolumes(VolumeFilter wanted)
{
    // Reading the table touches no mounted file system.
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    QList<MountEntry> entries;
    if (table.open(QIODevice::ReadOnly))
        entries = withoutInPlaceBinds(parseMountInfo(table.readAll()));
    else
        entries.append(
            MountEntry{QStringLiteral("/"), QByteArray(), QByteArray(), QByteArray(), "/"});

    QList<MountedVolume> volumes;
    for (const MountEntry& entry : std::as_const(entries)) {
        if (isSystemMount(entry))
            continue;
        MountedVolume volume;
        volume.rootPath = entry.mountPoint;
        volume.fsType = entry.fsType;
        volume.device = entry.source;
        if (!wanted(volume))
            continue;
        readSpace(volume);
        volumes.append(volume);
    }
    return volumes;
}

} // namespace collect
