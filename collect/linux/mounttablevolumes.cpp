#include "collect/linux/mounttablevolumes.h"

#include <QHash>
#include <QSet>

#include <vector>

namespace collect {

namespace {

// The value of one comma-separated option ("subvol=/@home"), or nothing.
QByteArray optionValue(const QByteArray& options, QByteArrayView name)
{
    for (const QByteArray& option : options.split(',')) {
        if (option.size() > name.size() && option.startsWith(name) && option[name.size()] == '=')
            return option.sliced(name.size() + 1);
    }
    return QByteArray();
}

} // namespace

QList<MountEntry> reachableMounts(const QList<MountEntry>& entries)
{
    const qsizetype count = entries.size();
    QHash<QByteArray, qsizetype> byId;
    for (qsizetype i = 0; i < count; ++i) {
        if (!entries[i].id.isEmpty())
            byId.insert(entries[i].id, i);
    }
    const auto parentOf = [&](qsizetype i) { return byId.value(entries[i].parentId, -1); };

    // A mount is covered when another one is mounted on it at its own mount point.
    std::vector<bool> covered(std::size_t(count), false);
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype parent = parentOf(i);
        if (parent >= 0 && parent != i && entries[parent].mountPoint == entries[i].mountPoint)
            covered[std::size_t(parent)] = true;
    }

    QList<MountEntry> reachable;
    for (qsizetype i = 0; i < count; ++i) {
        if (covered[std::size_t(i)])
            continue;
        // Up the parents: a mount on a covered one's file system is out of reach,
        // one stacked on its mount point is not. A broken table (a loop of
        // parents) ends the walk with the mount counted as reachable.
        bool hidden = false;
        qsizetype at = i;
        for (qsizetype steps = 0; steps < count; ++steps) {
            const qsizetype parent = parentOf(at);
            if (parent < 0 || parent == at)
                break;
            if (entries[parent].mountPoint != entries[at].mountPoint &&
                covered[std::size_t(parent)]) {
                hidden = true;
                break;
            }
            at = parent;
        }
        if (!hidden)
            reachable.append(entries[i]);
    }
    return reachable;
}

QByteArray fileSystemKey(const MountEntry& entry)
{
    if (entry.fsType != "btrfs")
        return entry.deviceNumbers;
    // All subvolumes share the device numbers; the root names the subvolume
    // where the options do not.
    QByteArray subvolume = optionValue(entry.superOptions, "subvol");
    if (subvolume.isEmpty())
        subvolume = entry.root;
    return entry.deviceNumbers + ' ' + subvolume;
}

MountedVolume unaskedVolume(const MountEntry& entry)
{
    MountedVolume volume;
    volume.rootPath = entry.mountPoint;
    volume.path = entry.mountPath;
    volume.fsType = entry.fsType;
    volume.device = entry.source;
    return volume;
}

QList<MountedVolume> volumesOfMountTable(const QList<MountEntry>& entries, VolumeFilter wanted,
                                         const MountProbe& probe)
{
    QSet<QByteArray> listed;
    QList<MountedVolume> volumes;
    for (const MountEntry& entry : reachableMounts(entries)) {
        if (isSystemMount(entry))
            continue;
        MountedVolume volume = unaskedVolume(entry);
        if (!wanted(volume))
            continue;
        const QByteArray key = fileSystemKey(entry);
        if (listed.contains(key))
            continue;
        // The root of a file system is a directory; only a part of one can be a file.
        if (entry.root != "/" && probe.isFile(volume))
            continue;
        probe.readSpace(volume);
        // A mount point that cannot be asked leaves the file system to the next one.
        if (volume.ready)
            listed.insert(key);
        volumes.append(volume);
    }
    return volumes;
}

} // namespace collect
