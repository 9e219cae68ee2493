#include "collect/macos/macvolumes.h"

#include "collect/macos/darwin.h"
#include "collect/volumes.h"
#include "metrics/visiblenames.h"

#include <cerrno>
#include <cstring>

namespace collect {

namespace {

// The text of a fixed field, which the system ends with a NUL when it fits.
template <std::size_t N> QByteArray field(const char (&text)[N])
{
    return QByteArray(text, qsizetype(::strnlen(text, N)));
}

// Asks the file system itself: this is the call that waits on a hung mount.
void readSpace(MountedVolume& volume)
{
    struct darwin::statfs figures = {};
    int result;
    do {
        result = darwin::statfs(volume.path.constData(), &figures);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return;
    volume.valid = true;
    volume.ready = true;
    volume.bytesTotal = static_cast<qint64>(figures.f_blocks * figures.f_bsize);
    // All free blocks, those kept for the administrator included.
    volume.bytesFree = static_cast<qint64>(figures.f_bfree * figures.f_bsize);
    // Less those kept for the administrator: what an ordinary user may write.
    volume.bytesAvailable = static_cast<qint64>(figures.f_bavail * figures.f_bsize);
    if (figures.f_files > 0) {
        volume.files = figures.f_files;
        volume.filesFree = figures.f_ffree;
    }
}

} // namespace

QList<MountedVolume> macMountedVolumes(VolumeFilter wanted)
{
    QList<MountedVolume> entries;
    struct darwin::statfs* table = nullptr;
    const int count = darwin::getmntinfo(&table, darwin::mntNoWait);
    for (int i = 0; table && i < count; ++i) {
        // Hidden from the user by the system: not a volume to list.
        if (table[i].f_flags & darwin::mntDontBrowse)
            continue;
        MountedVolume entry;
        entry.path = field(table[i].f_mntonname);
        entry.rootPath = metrics::visibleName(entry.path);
        entry.fsType = field(table[i].f_fstypename);
        entry.device = field(table[i].f_mntfromname);
        entries.append(entry);
    }
    // Without a table, the root volume at least.
    if (count <= 0 || !table)
        entries.append(MountedVolume{false, false, 0, 0, {}, {}, QStringLiteral("/"), "/"});

    QList<MountedVolume> volumes;
    for (MountedVolume& volume : entries) {
        if (isSystemMountPoint(volume.rootPath) || !wanted(volume))
            continue;
        readSpace(volume);
        volumes.append(volume);
    }
    return volumes;
}

} // namespace collect
