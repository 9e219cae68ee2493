#include "collect/linux/mounttablevolumes.h"
#include "collect/mountedvolumes.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace collect {

namespace {

// Asks the file system itself: this is the call that waits on a hung mount.
void readSpace(MountedVolume& volume)
{
    struct statvfs space;
    int result;
    do {
        result = ::statvfs(volume.path.constData(), &space);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return;
    volume.valid = true;
    volume.ready = true;
    volume.bytesTotal = static_cast<qint64>(space.f_blocks * space.f_frsize);
    // All free blocks, those kept for the administrator included.
    volume.bytesFree = static_cast<qint64>(space.f_bfree * space.f_frsize);
    // Less those kept for the administrator: what an ordinary user may write.
    volume.bytesAvailable = static_cast<qint64>(space.f_bavail * space.f_frsize);
    volume.readOnly = (space.f_flag & ST_RDONLY) != 0;
    // File systems without a fixed count of nodes say 0.
    if (space.f_files > 0) {
        volume.files = quint64(space.f_files);
        volume.filesFree = quint64(space.f_ffree);
    }
}

// A mounted file, as a container is given its hosts file; asks the file system.
bool isFile(const MountedVolume& volume)
{
    struct stat status;
    int result;
    do {
        result = ::stat(volume.path.constData(), &status);
    } while (result != 0 && errno == EINTR);
    return result == 0 && !S_ISDIR(status.st_mode);
}

// The numbers of the file system the path is on, as the mount table writes them.
QByteArray deviceNumbers(const MountedVolume& volume)
{
    struct stat status;
    int result;
    do {
        result = ::stat(volume.path.constData(), &status);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return QByteArray();
    return QByteArray::number(major(status.st_dev)) + ':' +
           QByteArray::number(minor(status.st_dev));
}

} // namespace

MountProbe systemMountProbe()
{
    return MountProbe{isFile, readSpace, deviceNumbers};
}

QList<MountEntry> ownMountTable(QByteArrayView text)
{
    QList<MountEntry> entries = parseMountInfo(text);
    if (entries.isEmpty())
        entries.append(MountEntry{QStringLiteral("/"), {}, {}, {}, {}, {}, "/", {}, "/", {}});
    return entries;
}

QList<MountedVolume> mountedVolumes(VolumeFilter wanted)
{
    // Reading the table touches no mounted file system.
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    QByteArray text;
    if (table.open(QIODevice::ReadOnly))
        text = table.readAll();
    return volumesOfMountTable(ownMountTable(text), wanted, systemMountProbe());
}

} // namespace collect
