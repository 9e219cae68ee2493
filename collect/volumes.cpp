/*
 * Decides which mounted volumes are shown and turns each into a record with its sizes. The mount
 * table entry is judged first, by file system type and mount point, so that excluded volumes can
 * be dropped before their size is needed. Volumes that pass are checked again once their sizes are
 * known, and their signed byte counts become unsigned figures that cannot wrap. The order of the
 * mount list is kept.
 */
#include "collect/volumes.h"

#include "metrics/visiblenames.h"

#include <QSet>

namespace collect {

bool isNetworkFsType(const QByteArray& fsType)
{
    static const QSet<QByteArray> networkFsTypes = {
        "nfs",   "nfs4",   "cifs",       "smbfs",           "smb3",
        "afpfs", "webdav", "fuse.sshfs", "fuse.gvfsd-fuse", "fuse.portal",
        "9p",
    };
    return networkFsTypes.contains(fsType);
}

bool isExcludedFsType(const QByteArray& fsType)
{
    static const QSet<QByteArray> excludedFsTypes = {
        "tmpfs",     "devtmpfs",    "devfs",   "ramfs",  "squashfs", "overlay", "proc",
        "sysfs",     "cgroup",      "cgroup2", "autofs", "efivarfs", "nsfs",    "tracefs",
        "debugfs",   "securityfs",  "pstore",  "bpf",    "configfs", "fusectl", "mqueue",
        "hugetlbfs", "binfmt_misc", "lxfs",    "nullfs",
    };
    return excludedFsTypes.contains(fsType) || isNetworkFsType(fsType);
}

bool isExcludedMount(const QByteArray& fsType, const QString& rootPath)
{
    return isExcludedFsType(fsType) || rootPath.startsWith(QLatin1String("/System/Volumes/")) ||
           rootPath.startsWith(QLatin1String("/private/var/vm"));
}

bool isSystemMountPoint(const QString& rootPath)
{
    for (const QLatin1String directory :
         {QLatin1String("/dev"), QLatin1String("/proc"), QLatin1String("/sys"),
          QLatin1String("/var/run"), QLatin1String("/var/lock")}) {
        // The character after the directory has to be a slash, so "/dev" and "/dev/shm" match but
        // "/devices" does not. Comparing the sizes first keeps at() within the string.
        const bool atOrUnder =
            rootPath.startsWith(directory) &&
            (rootPath.size() == directory.size() || rootPath.at(directory.size()) == u'/');
        if (atOrUnder)
            return true;
    }
    return false;
}

std::optional<metrics::VolumeSample> listedVolume(const MountedVolume& volume)
{
    if (!volume.valid || !volume.ready || volume.bytesTotal <= 0)
        return std::nullopt;
    if (isExcludedMount(volume.fsType, volume.rootPath))
        return std::nullopt;

    const auto total = static_cast<quint64>(volume.bytesTotal);
    // A negative free count is taken as 0, since the cast would turn it into a huge number.
    const quint64 free = volume.bytesFree > 0 ? static_cast<quint64>(volume.bytesFree) : 0;

    metrics::VolumeSample listed;
    listed.mount = volume.rootPath;
    listed.device = metrics::visibleName(volume.device);
    listed.fs = metrics::visibleName(volume.fsType);
    listed.totalBytes = total;
    // With 100 bytes in total, 30 free gives 70 used; 120 free gives 0, where the unsigned
    // subtraction would wrap.
    listed.usedBytes = free > total ? 0 : total - free;
    // An untold figure stays unset, while a negative one is given as 0.
    if (volume.bytesAvailable)
        listed.availableBytes = *volume.bytesAvailable > 0 ? quint64(*volume.bytesAvailable) : 0;
    listed.files = volume.files;
    listed.filesFree = volume.filesFree;
    return listed;
}

QList<metrics::VolumeSample> listVolumes()
{
    // The filter has no captures because VolumeFilter is a plain function pointer.
    const QList<MountedVolume> mounted = mountedVolumes([](const MountedVolume& volume) {
        return !isExcludedMount(volume.fsType, volume.rootPath);
    });
    QList<metrics::VolumeSample> volumes;
    for (const MountedVolume& volume : mounted) {
        if (auto listed = listedVolume(volume))
            volumes.append(*listed);
    }
    return volumes;
}

} // namespace collect
