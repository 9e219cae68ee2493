/*
 * Reads a fixed set of files again and again, holding their descriptors open between reads. A read
 * first tries the descriptor held for the path and opens the file by name when that fails or the
 * file has lost its name. A successful open refills the path's entry or takes a new one while
 * there is room; otherwise the descriptor is closed after the read.
 */
#include "collect/linux/keptfiles.h"
#include "collect/linux/kernelfile.h"

#include <QFile>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace collect {

KeptFiles::KeptFiles(FileReader& files, qsizetype limit)
    : files(files), limit(std::clamp<qsizetype>(limit, 0, kMost))
{
}

KeptFiles::~KeptFiles()
{
    setLimit(0);
}

// The pointer leads into the vector, so it holds only until an entry is added or removed.
KeptFiles::Kept* KeptFiles::find(QStringView relativePath)
{
    for (Kept& file : kept)
        if (file.path == relativePath)
            return &file;
    return nullptr;
}

QByteArrayView KeptFiles::readBytes(QStringView relativePath)
{
    Kept* file = find(relativePath);
    if (file && file->fd >= 0) {
        const qsizetype size = FileReader::readOpen(file->fd, files.buffer, false, true);
        if (size >= 0 && (!file->checkName || stillNamed(file->fd)))
            return QByteArrayView(files.buffer.constData(), size);
        ::close(file->fd);
        // The entry stays, so the file keeps its place and the open below can refill it.
        file->fd = -1;
    }
    const char* path = files.nativePath(relativePath);
    const int fd = files.open(path);
    if (fd < 0)
        return {};
    const qsizetype size = FileReader::readOpen(fd, files.buffer, false, true);
    if (size == FileReader::kTooLarge)
        FileReader::logTooLarge(path);
    // Only a file that is there takes a place: one that is missing (no
    // SELinux, no connection tracking) leaves it to those that are.
    if (!file && size >= 0 && qsizetype(kept.size()) < limit)
        file = &kept.emplace_back(Kept{relativePath.toString(), -1, true});
    if (file && size >= 0) {
        file->fd = fd;
        // Asked once per open, so that later reads of a kernel file skip the fstat().
        file->checkName = !isKernelFile(fd);
    } else {
        ::close(fd);
    }
    return QByteArrayView(files.buffer.constData(), qMax<qsizetype>(size, 0));
}

bool KeptFiles::placed(QStringView relativePath) const
{
    return qsizetype(kept.size()) >= limit ||
           std::any_of(kept.cbegin(), kept.cend(),
                       [relativePath](const Kept& file) { return file.path == relativePath; });
}

qsizetype KeptFiles::held() const
{
    return std::count_if(kept.cbegin(), kept.cend(), [](const Kept& k) { return k.fd >= 0; });
}

void KeptFiles::setLimit(qsizetype files)
{
    limit = std::clamp<qsizetype>(files, 0, kMost);
    // Drops from the back, so the entries found first survive: going from 5 files to 3 closes the
    // last two.
    while (qsizetype(kept.size()) > limit) {
        if (kept.back().fd >= 0)
            ::close(kept.back().fd);
        kept.pop_back();
    }
}

} // namespace collect
