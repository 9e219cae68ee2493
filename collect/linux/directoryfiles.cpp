#include "collect/linux/directoryfiles.h"

#include "collect/linux/kernelfile.h"
#include "collect/linux/refusedfiles.h"
#include "collect/linux/rootedopen.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace collect {

namespace {

// As the reader opens a file, and never through a link.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;

bool isOneName(QByteArrayView name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains('\0');
}

// Names with slashes between them, none empty, "." or "..".
bool isNames(const char* path)
{
    const QByteArrayView all(path);
    if (all.isEmpty())
        return false;
    qsizetype start = 0;
    while (start <= all.size()) {
        qsizetype slash = all.indexOf('/', start);
        if (slash < 0)
            slash = all.size();
        if (!isOneName(all.sliced(start, slash - start)))
            return false;
        start = slash + 1;
    }
    return true;
}

int openAt(int dirFd, const char* name, int flags)
{
    int fd;
    do {
        fd = ::openat(dirFd, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

DirectoryFiles::DirectoryFiles(FileReader& files, QStringView relativeDir)
    : files(files), relative(QFile::encodeName(relativeDir.toString())),
      fd(files.openListed(relativeDir))
{
    kernelFiles = fd >= 0 && isKernelFile(fd);
}

DirectoryFiles::DirectoryFiles(const DirectoryFiles& parent, QByteArrayView name)
    : files(parent.files), relative(parent.relative + '/' + name.toByteArray())
{
    if (parent.isOpen() && isOneName(name))
        fd = openAt(parent.fd, relative.constData() + parent.relative.size() + 1,
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

DirectoryFiles::~DirectoryFiles()
{
    if (listing)
        ::closedir(listing);
    else if (fd >= 0)
        ::close(fd);
}

bool DirectoryFiles::startListing() const
{
    if (fd < 0)
        return false;
    if (listing) {
        ::rewinddir(listing);
        return true;
    }
    // The directory's own descriptor: files are still opened from it.
    listing = ::fdopendir(fd);
    return listing != nullptr;
}

int DirectoryFiles::openFile(const char* path) const
{
    if (!std::strchr(path, '/'))
        return openAt(fd, path, kReadFlags);
    const int file = openStraightBelow(fd, path, kReadFlags);
    if (file >= 0 || errno != ENOSYS)
        return file;
    // One name at a time where the system cannot open a path so.
    const char* slash = std::strchr(path, '/');
    const DirectoryFiles first(*this, QByteArrayView(path, slash - path));
    return first.isOpen() ? first.openFile(slash + 1) : -1;
}

int DirectoryFiles::open(const char* path, unsigned char listedType)
{
    if (fd < 0 || !path || !isNames(path))
        return -1;
    // The kernel's file systems make no FIFO and no device: a file of theirs, reached
    // without a link or another mount on the way, needs no look first.
    if (listedType != DT_REG && kernelFiles) {
        const int file = openStraightBelow(fd, path, kReadFlags, true);
        if (file >= 0 || (errno != ENOSYS && errno != EXDEV))
            return file;
    }
    // What the listing did not tell is looked at first, without following a link.
    if (listedType != DT_REG) {
        struct stat status;
        if (::fstatat(fd, path, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        if (!S_ISREG(status.st_mode)) {
            if (!S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode))
                logRefusedFile(shownPath(path), kindOfFile(status.st_mode));
            return -1;
        }
    }
    // Seen to be a regular file: opened without asking again.
    return openFile(path);
}

QByteArrayView DirectoryFiles::read(const char* path, unsigned char listedType, Reads reads)
{
    const int file = open(path, listedType);
    if (file < 0)
        return {};
    const qsizetype size =
        FileReader::readOpen(file, files.buffer, reads == Reads::ShortEnds, false);
    ::close(file);
    if (size == FileReader::kTooLarge)
        logRefusedFile(
            shownPath(path),
            QStringLiteral("larger than %1 MiB, as read").arg(FileReader::kMaxFileBytes >> 20));
    return QByteArrayView(files.buffer.constData(), qMax<qsizetype>(size, 0));
}

std::optional<QByteArrayView> DirectoryFiles::readOpen(int file, bool fromStart)
{
    const qsizetype size = FileReader::readOpen(file, files.buffer, true, fromStart);
    if (size < 0)
        return std::nullopt;
    return QByteArrayView(files.buffer.constData(), size);
}

QString DirectoryFiles::shownPath(const char* path) const
{
    return files.absolutePath(QFile::decodeName(relative + '/' + path));
}

} // namespace collect
