#pragma once

#include "collect/mountedvolumes.h"
#include "metrics/records.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace collect {

// Pseudo, in-memory and network file systems that are never listed
// (exact, case-sensitive match).
bool isExcludedFsType(const QByteArray& fsType);

// The network file systems among them: never asked anything, since one whose
// server has gone away holds every call on it until the server answers.
bool isNetworkFsType(const QByteArray& fsType);

// Excluded by type, or mounted where the system keeps its own volumes; known
// from the mount table alone, before the volume is asked anything.
bool isExcludedMount(const QByteArray& fsType, const QString& rootPath);

// Mount points that the system keeps for itself and that are never volumes
// to people, as QStorageInfo tells them: at or under /dev, /proc, /sys,
// /var/run or /var/lock.
bool isSystemMountPoint(const QString& rootPath);

// The listed form of a volume, or nothing when it is left out: not ready,
// no size, an excluded type, or a system-internal mount point.
std::optional<metrics::VolumeSample> listedVolume(const MountedVolume& volume);

// The mounted volumes of this machine that are listed, in the system's order.
// Excluded ones are left out before their size is asked for, so that a hung
// network mount does not hold up the listing.
QList<metrics::VolumeSample> listVolumes();

} // namespace collect
