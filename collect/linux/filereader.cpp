#include "collect/linux/filereader.h"

#include <QDir>
#include <QDirIterator>

namespace collect {

namespace {

constexpr QDir::Filters kAllNames =
    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden;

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

void FileReader::read(QStringView relativePath, QString& text)
{
    text.resize(0);
    file.setFileName(absolutePath(relativePath));
    // Unbuffered: one read() straight into our buffer, no copy through QIODevice's.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return;

    qsizetype size = 0;
    bool failed = false;
    for (;;) {
        if (buffer.size() - size < 4096)
            buffer.resize(qMax<qsizetype>(16384, buffer.size() * 2));
        const qsizetype room = buffer.size() - size;
        // QFile reads until the room is full or the file ends.
        const qint64 got = file.read(buffer.data() + size, room);
        if (got < 0) {
            failed = true;
            break;
        }
        size += got;
        if (got < room)
            break;
    }
    file.close();
    if (failed || size == 0)
        return;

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

QString FileReader::read(QStringView relativePath)
{
    QString text;
    read(relativePath, text);
    return text;
}

QStringList FileReader::entries(QStringView relativeDir) const
{
    return QDir(absolutePath(relativeDir)).entryList(kAllNames, QDir::NoSort);
}

qsizetype FileReader::countEntries(QStringView relativeDir, bool (*accept)(QStringView)) const
{
    qsizetype count = 0;
    QDirIterator it(absolutePath(relativeDir), kAllNames);
    while (it.hasNext()) {
        it.next();
        if (accept(it.fileName()))
            ++count;
    }
    return count;
}

} // namespace collect
