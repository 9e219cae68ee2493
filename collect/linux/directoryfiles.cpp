#include "collect/linux/directoryfiles.h"

#include "collect/linux/refusedfiles.h"

#include <QFile>
#include <QString>

#include <cerrno>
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

} // namespace

DirectoryFiles::DirectoryFiles(FileReader& files, QStringView relativeDir)
    : files(files), relative(QFile::encodeName(relativeDir.toString())),
      fd(files.openListed(relativeDir))
{
}

DirectoryFiles::DirectoryFiles(const DirectoryFiles& parent, QByteArrayView name)
    : files(parent.files), relative(parent.relative + '/' + name.toByteArray())
{
    if (!parent.isOpen() || !isOneName(name))
        return;
    const char* own = relative.constData() + parent.relative.size() + 1;
    do {
        fd = ::openat(parent.fd, own, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
}

DirectoryFiles::~DirectoryFiles()
{
    if (fd >= 0)
        ::close(fd);
}

DIR* DirectoryFiles::openListing() const
{
    if (fd < 0)
        return nullptr;
    // A descriptor of the listing's own: the directory stays open for reads.
    const int listed = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return nullptr;
    DIR* handle = ::fdopendir(listed);
    if (!handle)
        ::close(listed);
    return handle;
}

QByteArrayView DirectoryFiles::read(const char* name, unsigned char listedType)
{
    if (fd < 0 || !name || !isOneName(QByteArrayView(name)))
        return {};
    // What the listing did not tell is looked at first, without following a link.
    ino_t inode = 0;
    if (listedType == DT_UNKNOWN) {
        struct stat status;
        if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return {};
        if (!S_ISREG(status.st_mode)) {
            if (!S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode))
                logRefusedFile(shownPath(name), kindOfFile(status.st_mode));
            return {};
        }
        listedType = DT_REG;
        inode = status.st_ino;
    }
    if (listedType != DT_REG)
        return {};
    int file;
    do {
        file = ::openat(fd, name, kReadFlags);
    } while (file < 0 && errno == EINTR);
    if (file < 0)
        return {};
    struct stat status;
    qsizetype size = -1;
    if (::fstat(file, &status) == 0 && (inode == 0 || status.st_ino == inode)) {
        if (!S_ISREG(status.st_mode))
            logRefusedFile(shownPath(name), kindOfFile(status.st_mode));
        else if (status.st_size > FileReader::kMaxFileBytes)
            size = FileReader::kTooLarge;
        else
            size = FileReader::readOpen(file, files.buffer, false, false);
    }
    ::close(file);
    if (size == FileReader::kTooLarge)
        logRefusedFile(shownPath(name),
                       QStringLiteral("larger than %1 MiB").arg(FileReader::kMaxFileBytes >> 20));
    return QByteArrayView(files.buffer.constData(), qMax<qsizetype>(size, 0));
}

QString DirectoryFiles::shownPath(const char* name) const
{
    return files.absolutePath(QFile::decodeName(relative + '/' + name));
}

} // namespace collect
