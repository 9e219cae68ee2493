#include "collect/linux/filereader.h"
#include "collect/linux/refusedfiles.h"
#include "collect/linux/rootedopen.h"
#include "metrics/visiblenames.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace collect {

namespace {

// Never waits: a FIFO opens at once (and is refused), as does a device.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Calls visit with every name in the open directory dirFd but "." and "..",
// and closes it. readdir(): QDirIterator makes a QFileInfo of every entry,
// which triples the cost of walking /proc on every sample.
template <typename Visit> void forEachName(int dirFd, Visit visit)
{
    if (dirFd < 0)
        return;
    DIR* handle = ::fdopendir(dirFd);
    if (!handle) {
        ::close(dirFd);
        return;
    }
    while (const dirent* entry = ::readdir(handle)) {
        const QByteArrayView name(entry->d_name);
        if (name != "." && name != "..")
            visit(name);
    }
    ::closedir(handle);
}

} // namespace

FileReader::FileReader(const QString& root) : root(root)
{
    if (!this->root.endsWith(u'/'))
        this->root.append(u'/');
    nativeRoot = QFile::encodeName(this->root);
    path = nativeRoot;
    confined = nativeRoot != "/";
}

FileReader::~FileReader()
{
    if (rootFd >= 0)
        ::close(rootFd);
}

int FileReader::rootDescriptor() const
{
    // Opened again until it can be: a recorded tree may come after its reader.
    if (confined && rootFd < 0) {
        do {
            rootFd = ::open(nativeRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } while (rootFd < 0 && errno == EINTR);
    }
    return rootFd;
}

QString FileReader::absolutePath(QStringView relativePath) const
{
    QString path;
    path.reserve(root.size() + relativePath.size());
    path.append(root).append(relativePath);
    return path;
}

template <typename ShownPath> int FileReader::refuseOdd(int fd, ShownPath shownPath)
{
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return -1;
    }
    // A directory fails its read as it always did: nothing odd to tell.
    if (S_ISDIR(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    QString why;
    if (!S_ISREG(status.st_mode))
        why = kindOfFile(status.st_mode);
    else if (status.st_size > kMaxFileBytes)
        why = QStringLiteral("larger than %1 MiB").arg(kMaxFileBytes >> 20);
    if (why.isEmpty())
        return fd;
    ::close(fd);
    logRefusedFile(shownPath(), why);
    return -1;
}

int FileReader::open(const char* path) const
{
    if (!path)
        return -1;
    int fd = -1;
    if (confined) {
        const int dir = rootDescriptor();
        if (dir < 0)
            return -1;
        mode_t type = 0;
        fd = openBelowRoot(dir, belowRoot(path), kReadFlags, type);
        if (fd < 0 && errno == EXDEV)
            logRefusedFile(QFile::decodeName(path), QStringLiteral("it leads out of the root"));
        else if (fd < 0 && errno == ENXIO && type != 0)
            logRefusedFile(QFile::decodeName(path), kindOfFile(type));
    } else {
        do {
            fd = ::open(path, kReadFlags);
        } while (fd < 0 && errno == EINTR);
    }
    return fd < 0 ? -1 : refuseOdd(fd, [path] { return QFile::decodeName(path); });
}

int FileReader::openDirectory(const char* path) const
{
    if (!path)
        return -1;
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    if (confined) {
        const int dir = rootDescriptor();
        mode_t type = 0;
        return dir < 0 ? -1 : openBelowRoot(dir, belowRoot(path), flags, type);
    }
    int fd;
    do {
        fd = ::open(path, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int FileReader::openListed(QStringView relativeDir) const
{
    return openDirectory(QFile::encodeName(absolutePath(relativeDir)).constData());
}

int FileReader::openIn(QStringView relativeDir, const char* name, int& dirFd)
{
    if (!name)
        return -1;
    // Below a root of its own, every path is resolved from that root: a link
    // in the directory (a sysfs class entry) leads up and across, which from
    // the directory itself would look like leaving it.
    if (confined) {
        QByteArray& full = path;
        const char* dir = nativePath(relativeDir);
        if (!dir)
            return -1;
        full.append('/').append(name);
        return open(full.constData());
    }
    if (dirFd < 0) {
        dirFd = openDirectory(nativePath(relativeDir));
        if (dirFd < 0)
            return -1;
    }
    int fd;
    do {
        fd = ::openat(dirFd, name, kReadFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    return refuseOdd(fd,
                     [&] { return absolutePath(relativeDir) + u'/' + QFile::decodeName(name); });
}

// pread() for fromStart: a held file is read again without a seek.
qsizetype FileReader::readOpen(int fd, QByteArray& buffer, bool shortReadEnds, bool fromStart)
{
    qsizetype size = 0;
    for (;;) {
        // One byte past the most, to tell a file of exactly that size from a larger one.
        if (size > kMaxFileBytes)
            return kTooLarge;
        if (buffer.size() - size < 4096)
            buffer.resize(qMin<qsizetype>(qMax<qsizetype>(16384, buffer.size() * 2),
                                          kMaxFileBytes + 4096 + 1));
        const qsizetype room = buffer.size() - size;
        const ssize_t got = fromStart ? ::pread(fd, buffer.data() + size, size_t(room), off_t(size))
                                      : ::read(fd, buffer.data() + size, size_t(room));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // Only an empty read is the end: /proc hands out a long file a page
        // or so per read (/proc/cpuinfo a few processors at a time).
        if (got == 0)
            break;
        size += got;
        if (shortReadEnds && got < room)
            break;
    }
    return size;
}

// Plain open() and read(): QFile asks for the file's status twice and seeks
// once more for every file, a third of the system calls of reading a sysfs
// attribute.
qsizetype FileReader::readInto(const char* path, QByteArray& buffer) const
{
    const int fd = open(path);
    if (fd < 0)
        return -1;
    const qsizetype size = readOpen(fd, buffer, false, false);
    ::close(fd);
    if (size == kTooLarge)
        logTooLarge(path);
    return size;
}

void FileReader::logTooLarge(const char* path)
{
    logRefusedFile(QFile::decodeName(path),
                   QStringLiteral("larger than %1 MiB, as read").arg(kMaxFileBytes >> 20));
}

void FileReader::decode(const QByteArray& buffer, qsizetype size, QString& text)
{
    // Kernel files are ASCII but for the odd name; widen in place and decode
    // as UTF-8 only when a byte says so.
    text.resize(size);
    auto* out = reinterpret_cast<char16_t*>(text.data());
    const auto* in = reinterpret_cast<const uchar*>(buffer.constData());
    uchar seen = 0;
    for (qsizetype i = 0; i < size; ++i) {
        seen |= in[i];
        out[i] = in[i];
    }
    if (seen & 0x80)
        text = QString::fromUtf8(buffer.constData(), size);
}

// ASCII as it is, anything else through the file name encoding. Null for a
// name no file can have.
const char* FileReader::appendNative(QByteArray& out, qsizetype keep, QStringView relativePath)
{
    out.resize(keep + relativePath.size());
    char* at = out.data() + keep;
    for (const QChar c : relativePath) {
        if (c.unicode() == 0)
            return nullptr;
        if (c.unicode() >= 0x80) {
            out.resize(keep);
            out.append(QFile::encodeName(relativePath.toString()));
            return out.constData();
        }
        *at++ = char(c.unicode());
    }
    return out.constData();
}

const char* FileReader::nativePath(QStringView relativePath)
{
    // The root's bytes, then the relative path.
    return appendNative(path, nativeRoot.size(), relativePath);
}

void FileReader::read(QStringView relativePath, QString& text)
{
    const qsizetype size = readInto(nativePath(relativePath), buffer);
    decode(buffer, qMax<qsizetype>(size, 0), text);
}

QByteArrayView FileReader::readBytes(QStringView relativePath)
{
    const qsizetype size = readInto(nativePath(relativePath), buffer);
    return QByteArrayView(buffer.constData(), qMax<qsizetype>(size, 0));
}

QString FileReader::read(QStringView relativePath)
{
    // Its own buffer, so that a large file read once does not stay in memory.
    QByteArray bytes;
    const qsizetype size = readInto(nativePath(relativePath), bytes);
    QString text;
    decode(bytes, qMax<qsizetype>(size, 0), text);
    return text;
}

QStringList FileReader::entries(QStringView relativeDir) const
{
    QStringList names;
    forEachName(openListed(relativeDir), [&names](QByteArrayView name) {
        // ASCII names (all of /sys) without the file name decoder's costs.
        bool ascii = true;
        for (const char c : name)
            ascii = ascii && uchar(c) < 0x80;
        names.append(ascii ? QString::fromLatin1(name) : QFile::decodeName(name.toByteArray()));
    });
    return names;
}

QStringList FileReader::shownEntries(QStringView relativeDir) const
{
    QStringList names;
    forEachName(openListed(relativeDir),
                [&names](QByteArrayView name) { names.append(metrics::visibleName(name)); });
    return names;
}

qsizetype FileReader::countEntries(QStringView relativeDir, bool (*accept)(QByteArrayView)) const
{
    qsizetype count = 0;
    forEachName(openListed(relativeDir), [&count, accept](QByteArrayView name) {
        if (accept(name))
            ++count;
    });
    return count;
}

} // namespace collect
