#include "collect/linux/filereader.h"

#ifdef Q_OS_UNIX
#include <dirent.h>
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
}

QString FileReader::absolutePath(QStringView relativePath) const
{
    QString path;
    path.reserve(root.size() + relativePath.size());
    path.append(root).append(relativePath);
    return path;
}

namespace {

// The whole file into buffer, grown as needed: the number of bytes, or -1
// when the file is missing or unreadable.
qsizetype readInto(QFile& file, QByteArray& buffer)
{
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
    file.close();
    return size;
}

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

void FileReader::read(QStringView relativePath, QString& text)
{
    file.setFileName(absolutePath(relativePath));
    const qsizetype size = readInto(file, buffer);
    decode(buffer, qMax<qsizetype>(size, 0), text);
}

QString FileReader::read(QStringView relativePath)
{
    // Its own buffer, so that a large file read once does not stay in memory.
    QByteArray bytes;
    file.setFileName(absolutePath(relativePath));
    const qsizetype size = readInto(file, bytes);
    QString text;
    decode(bytes, qMax<qsizetype>(size, 0), text);
    return text;
}

QStringList FileReader::entries(QStringView relativeDir) const
{
    QStringList names;
    forEachName(absolutePath(relativeDir), [&names](QByteArrayView name) {
        names.append(QFile::decodeName(name.toByteArray()));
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
