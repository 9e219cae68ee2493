#include "collect/linux/filereader.h"

#ifdef Q_OS_UNIX
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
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
// The whole file into buffer, grown as needed: the number of bytes, or -1
// when the file is missing or unreadable (or path is null). A relative path
// is taken from dirFd. Plain open() and read(): QFile
// asks for the file's status twice and seeks once more for every file, a
// third of the system calls of reading a sysfs attribute.
qsizetype readInto(const char* path, QByteArray& buffer, int dirFd = AT_FDCWD)
{
    if (!path)
        return -1;
    int fd;
    do {
        fd = ::openat(dirFd, path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    qsizetype size = 0;
    for (;;) {
        if (buffer.size() - size < 4096)
            buffer.resize(qMax<qsizetype>(16384, buffer.size() * 2));
        const qsizetype room = buffer.size() - size;
        const ssize_t got = ::read(fd, buffer.data() + size, size_t(room));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            size = -1;
            break;
        }
        // Only an empty read is the end: /proc hands out a long file a page
        // or so per read (/proc/cpuinfo a few processors at a time).
        if (got == 0)
            break;
        size += got;
    }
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

FileReader::Directory::Directory(FileReader& files, QStringView relativeDir) : files(files)
{
    const char* path = files.nativePath(relativeDir);
    if (!path)
        return;
    do {
        fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
}

FileReader::Directory::~Directory()
{
    if (fd >= 0)
        ::close(fd);
}

void FileReader::Directory::read(QStringView pathBelow, QString& text)
{
    // As below the directory: a leading slash would leave it (and the root).
    while (pathBelow.startsWith(u'/'))
        pathBelow = pathBelow.sliced(1);
    const qsizetype size =
        fd >= 0 ? readInto(appendNative(name, 0, pathBelow), files.buffer, fd) : -1;
    decode(files.buffer, qMax<qsizetype>(size, 0), text);
}
#else
FileReader::Directory::Directory(FileReader& files, QStringView relativeDir)
    : files(files), dir(relativeDir.toString() + u'/')
{
}

FileReader::Directory::~Directory() = default;

void FileReader::Directory::read(QStringView pathBelow, QString& text)
{
    files.read(QString(dir + pathBelow), text);
}
#endif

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
