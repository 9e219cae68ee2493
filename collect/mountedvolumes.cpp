/*
 * Copies what QStorageInfo reports into a plain record, with the mount point both as text and as
 * encoded bytes; the file counts stay unset, since nothing here fills them.
 */
#include "collect/mountedvolumes.h"

#include <QFile>
#include <QStorageInfo>

namespace collect {

MountedVolume fromStorageInfo(const QStorageInfo& storage)
{
    MountedVolume volume;
    volume.valid = storage.isValid();
    volume.ready = storage.isReady();
    volume.bytesTotal = storage.bytesTotal();
    volume.bytesFree = storage.bytesFree();
    volume.bytesAvailable = storage.bytesAvailable();
    volume.fsType = storage.fileSystemType();
    volume.device = storage.device();
    volume.rootPath = storage.rootPath();
    volume.path = QFile::encodeName(volume.rootPath);
    return volume;
}

} // namespace collect
