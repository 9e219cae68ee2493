#include "collect/linux/filereader.h"
#include "metrics/visiblenames.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace collect {

namespace {

// Calls visit with every name in the directory but "." and "..".
// readdir(): QDirIterator makes a QFileInfo of every entry, which triples
// the cost of walking /proc on every sample.
template <typename Visit> void forEachName(const QString& dir, Visit visit)
{
    DIR* handle = ::opendir(QFile::encodeName(dir).constData());
    if (!handle)
        return;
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
}

QString FileReader::absolutePath(QStringView relativePath) const
{
    QString path;
    path.reserve(root.size() + relativePath.size());
    path.append(root).append(relativePath);
    return path;
}

int FileReader::openAt(int dirFd, const char* path)
{
    if (!path)
        return -1;
    int fd;
    do {
        fd = ::openat(dirFd, path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// pread() for fromStart: a held file is read again without a seek.
qsizetype FileReader::readOpen(int fd, QByteArray& buffer, bool shortReadEnds, bool fromStart)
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

// Plain open() and read(): QFile asks for the file's status twice and seeks
// once more for every file, a third of the system calls of reading a sysfs
// attribute.
qsizetype FileReader::readInto(const char* path, QByteArray& buffer)
{
    const int fd = openAt(AT_FDCWD, path);
    if (fd < 0)
        return -1;
    const qsizetype size = readOpen(fd, buffer, false, false);
    ::close(fd);
    return size;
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
