#include "collect/linux/filereader.h"
#include "collect/linux/sysfsfile.h"
#include "metrics/visiblenames.h"

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QDir>
#include <QDirIterator>
#endif

namespace collect {

namespace {

// Calls visit with every name in the directory but "." and "..".
// readdir() where there is one: QDirIterator makes a QFileInfo of every
// entry, which triples the cost of walking /proc on every sample.
template <typename Visit> void forEachName(const QString& dir, Visit visit)
{
#ifdef Q_OS_UNIX
    DIR* handle = ::opendir(QFile::encodeName(dir).constData());
    if (!handle)
        return;
    while (const dirent* entry = ::readdir(handle)) {
        const QByteArrayView name(entry->d_name);
        if (name != "." && name != "..")
            visit(name);
    }
    ::closedir(handle);
#else
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        visit(QByteArrayView(QFile::encodeName(it.fileName())));
    }
#endif
}

} // namespace

FileReader::FileReader(const QString& root) : root(root)
{
    if (!this->root.endsWith(u'/'))
        this->root.append(u'/');
#ifdef Q_OS_UNIX
    nativeRoot = QFile::encodeName(this->root);
    path = nativeRoot;
#endif
}

QString FileReader::absolutePath(QStringView relativePath) const
{
    QString path;
    path.reserve(root.size() + relativePath.size());
    path.append(root).append(relativePath);
    return path;
}

namespace {

#ifdef Q_OS_UNIX
// A file opened for reading, relative to dirFd; -1 when it cannot be.
int openAt(int dirFd, const char* path)
{
    if (!path)
        return -1;
    int fd;
    do {
        fd = ::openat(dirFd, path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The whole of an open file into buffer, grown as needed: the number of
// bytes, or -1 when a read fails. With fromStart, from offset 0 whatever was
// read before (pread), as a held file is read again. With shortReadEnds, a
// read that leaves room ends the file, as it does for a sysfs attribute (its
// text comes whole from one read) and a plain file.
qsizetype readOpen(int fd, QByteArray& buffer, bool shortReadEnds, bool fromStart)
{
    qsizetype size = 0;
    for (;;) {
        if (buffer.size() - size < 4096)
            buffer.resize(qMax<qsizetype>(16384, buffer.size() * 2));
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

// The whole file into buffer: the number of bytes, or -1 when the file is
// missing or unreadable (or path is null). Plain open() and read(): QFile
// asks for the file's status twice and seeks once more for every file, a
// third of the system calls of reading a sysfs attribute.
qsizetype readInto(const char* path, QByteArray& buffer)
{
    const int fd = openAt(AT_FDCWD, path);
    if (fd < 0)
        return -1;
    const qsizetype size = readOpen(fd, buffer, false, false);
    ::close(fd);
    return size;
}
#else
qsizetype readInto(const QString& path, QByteArray& buffer)
{
    QFile file(path);
    // Unbuffered: one read() straight into our buffer, no copy through QIODevice's.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return -1;
    qsizetype size = 0;
    for (;;) {
        if (buffer.size() - size < 4096)
            buffer.resize(qMax<qsizetype>(16384, buffer.size() * 2));
        const qsizetype room = buffer.size() - size;
        // QFile reads until the room is full or the file ends.
        const qint64 got = file.read(buffer.data() + size, room);
        if (got < 0) {
            size = -1;
            break;
        }
        size += got;
        if (got < room)
            break;
    }
    return size;
}
#endif

void decode(const QByteArray& buffer, qsizetype size, QString& text)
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

} // namespace

#ifdef Q_OS_UNIX
namespace {

// relativePath in the system's encoding after the first keep bytes of out:
// ASCII as it is, anything else through the file name encoding. Null for a
// name no file can have.
const char* appendNative(QByteArray& out, qsizetype keep, QStringView relativePath)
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

} // namespace

FileReader::HeldFiles::HeldFiles(FileReader& files, QStringView relativeDir, qsizetype limit)
    : files(files), dir(relativeDir.toString()), limit(limit)
{
}

FileReader::HeldFiles::~HeldFiles()
{
    finish(0);
}

QByteArrayView FileReader::HeldFiles::readBytes(qsizetype slot, QStringView pathBelow)
{
    // As below the directory: a leading slash would leave it (and the root).
    while (pathBelow.startsWith(u'/'))
        pathBelow = pathBelow.sliced(1);
    return readHeld(slot, appendNative(name, 0, pathBelow));
}

QByteArrayView FileReader::HeldFiles::readBytes(qsizetype slot, QByteArrayView pathBelow)
{
    while (pathBelow.startsWith('/'))
        pathBelow = pathBelow.sliced(1);
    name.resize(0);
    name.append(pathBelow);
    return readHeld(slot, pathBelow.contains('\0') ? nullptr : name.constData());
}

QByteArrayView FileReader::HeldFiles::readHeld(qsizetype slot, const char* path)
{
    Slot* held = nullptr;
    if (slot >= 0 && slot < limit) {
        if (qsizetype(kept.size()) <= slot)
            kept.resize(std::size_t(slot) + 1);
        held = &kept[std::size_t(slot)];
    }
    if (held && held->fd >= 0) {
        if (path && held->path == name) {
            const qsizetype size = readOpen(held->fd, files.buffer, true, true);
            // A plain file's name may now lead to another one (replaced) or
            // to none; a sysfs attribute fails its read once its link is gone.
            struct stat status;
            if (size >= 0 &&
                (!held->checkName || (::fstat(held->fd, &status) == 0 && status.st_nlink > 0)))
                return QByteArrayView(files.buffer.constData(), size);
        }
        ::close(held->fd);
        held->fd = -1;
    }
    if (!path)
        return {};
    if (dirFd < 0) {
        const char* dirPath = files.nativePath(dir);
        if (!dirPath)
            return {};
        do {
            dirFd = ::open(dirPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } while (dirFd < 0 && errno == EINTR);
        if (dirFd < 0)
            return {};
    }
    const int fd = openAt(dirFd, path);
    if (fd < 0)
        return {};
    const qsizetype size = readOpen(fd, files.buffer, true, false);
    if (held && size >= 0) {
        held->path = name;
        held->fd = fd;
        held->checkName = !isSysfsFile(fd);
    } else {
        ::close(fd);
    }
    return QByteArrayView(files.buffer.constData(), qMax<qsizetype>(size, 0));
}

void FileReader::HeldFiles::finish(qsizetype slotsLeft)
{
    if (dirFd >= 0) {
        ::close(dirFd);
        dirFd = -1;
    }
    while (qsizetype(kept.size()) > qMax<qsizetype>(slotsLeft, 0)) {
        if (kept.back().fd >= 0)
            ::close(kept.back().fd);
        kept.pop_back();
    }
}

qsizetype FileReader::HeldFiles::held() const
{
    return std::count_if(kept.cbegin(), kept.cend(), [](const Slot& s) { return s.fd >= 0; });
}
#else
FileReader::HeldFiles::HeldFiles(FileReader& files, QStringView relativeDir, qsizetype limit)
    : files(files), dir(relativeDir.toString() + u'/'), limit(limit)
{
}

FileReader::HeldFiles::~HeldFiles() = default;

QByteArrayView FileReader::HeldFiles::readBytes(qsizetype, QStringView pathBelow)
{
    while (pathBelow.startsWith(u'/'))
        pathBelow = pathBelow.sliced(1);
    return files.readBytes(QString(dir + pathBelow));
}

QByteArrayView FileReader::HeldFiles::readBytes(qsizetype slot, QByteArrayView pathBelow)
{
    return readBytes(slot, QFile::decodeName(pathBelow.toByteArray()));
}

void FileReader::HeldFiles::finish(qsizetype) {}

qsizetype FileReader::HeldFiles::held() const
{
    return 0;
}
#endif

void FileReader::HeldFiles::setLimit(qsizetype files)
{
    limit = qMax<qsizetype>(files, 0);
    finish(limit);
}

void FileReader::HeldFiles::read(qsizetype slot, QStringView pathBelow, QString& text)
{
    const QByteArrayView bytes = readBytes(slot, pathBelow);
    decode(files.buffer, bytes.size(), text);
}

#ifdef Q_OS_UNIX
const char* FileReader::nativePath(QStringView relativePath)
{
    // The root's bytes, then the relative path.
    return appendNative(path, nativeRoot.size(), relativePath);
}
#endif

void FileReader::read(QStringView relativePath, QString& text)
{
#ifdef Q_OS_UNIX
    const qsizetype size = readInto(nativePath(relativePath), buffer);
#else
    const qsizetype size = readInto(absolutePath(relativePath), buffer);
#endif
    decode(buffer, qMax<qsizetype>(size, 0), text);
}

QByteArrayView FileReader::readBytes(QStringView relativePath)
{
#ifdef Q_OS_UNIX
    const qsizetype size = readInto(nativePath(relativePath), buffer);
#else
    const qsizetype size = readInto(absolutePath(relativePath), buffer);
#endif
    return QByteArrayView(buffer.constData(), qMax<qsizetype>(size, 0));
}

QString FileReader::read(QStringView relativePath)
{
    // Its own buffer, so that a large file read once does not stay in memory.
    QByteArray bytes;
#ifdef Q_OS_UNIX
    const qsizetype size = readInto(nativePath(relativePath), bytes);
#else
    const qsizetype size = readInto(absolutePath(relativePath), bytes);
#endif
    QString text;
    decode(bytes, qMax<qsizetype>(size, 0), text);
    return text;
}

QStringList FileReader::entries(QStringView relativeDir) const
{
    QStringList names;
    forEachName(absolutePath(relativeDir), [&names](QByteArrayView name) {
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
    forEachName(absolutePath(relativeDir),
                [&names](QByteArrayView name) { names.append(metrics::visibleName(name)); });
    return names;
}

qsizetype FileReader::countEntries(QStringView relativeDir, bool (*accept)(QByteArrayView)) const
{
    qsizetype count = 0;
    forEachName(absolutePath(relativeDir), [&count, accept](QByteArrayView name) {
        if (accept(name))
            ++count;
    });
    return count;
}

} // namespace collect
