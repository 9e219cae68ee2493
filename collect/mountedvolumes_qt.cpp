#include "collect/mountedvolumes.h"

#include <QStorageInfo>

namespace collect {

// Without a mount table of our own, QStorageInfo lists the volumes; it asks
// every mounted file system for its size, wanted or not.
QList<MountedVolume> mountedVolumes(VolumeFilter wanted)
{
    QList<MountedVolume> volumes;
    const QList<QStorageInfo> mounted = QStorageInfo::mountedVolumes();
    for (const QStorageInfo& storage : mounted) {
        const MountedVolume volume = fromStorageInfo(storage);
        if (wanted(volume))
            volumes.append(volume);
    }
    return volumes;
}

} // namespace collect
