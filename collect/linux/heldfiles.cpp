#include "collect/linux/heldfiles.h"
#include "collect/linux/kernelfile.h"

#include <algorithm>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace collect {

bool HeldFiles::Slot::keepText(QByteArrayView text)
{
    if (text.size() > kKeptText || text == QByteArrayView(lastText))
        return false;
    lastText.resize(text.size());
    std::memcpy(lastText.data(), text.data(), std::size_t(text.size()));
    return true;
}

HeldFiles::HeldFiles(FileReader& files, QStringView relativeDir, qsizetype most)
    : files(files), dir(relativeDir.toString()), most(qMax<qsizetype>(most, 0)), limit(this->most)
{
}

HeldFiles::~HeldFiles()
{
    finish(0);
}

QByteArrayView HeldFiles::readBytes(qsizetype slot, QStringView pathBelow)
{
    // As below the directory: a leading slash would leave it (and the root).
    while (pathBelow.startsWith(u'/'))
        pathBelow = pathBelow.sliced(1);
    return readHeld(slot, FileReader::appendNative(name, 0, pathBelow));
}

QByteArrayView HeldFiles::readBytes(qsizetype slot, QByteArrayView pathBelow)
{
    while (pathBelow.startsWith('/'))
        pathBelow = pathBelow.sliced(1);
    name.resize(0);
    name.append(pathBelow);
    return readHeld(slot, pathBelow.contains('\0') ? nullptr : name.constData());
}

void HeldFiles::read(qsizetype slot, QStringView pathBelow, QString& text)
{
    const QByteArrayView bytes = readBytes(slot, pathBelow);
    FileReader::decode(files.buffer, bytes.size(), text);
}

QByteArrayView HeldFiles::readHeld(qsizetype slot, const char* path)
{
    Slot* held = nullptr;
    if (slot >= 0 && slot < limit) {
        if (qsizetype(kept.size()) <= slot)
            kept.resize(std::size_t(slot) + 1);
        held = &kept[std::size_t(slot)];
    }
    if (held && held->fd >= 0) {
        if (path && held->path == name) {
            const qsizetype size = FileReader::readOpen(held->fd, files.buffer, true, true);
            const QByteArrayView text(files.buffer.constData(), qMax<qsizetype>(size, 0));
            // A kernfs file (a sysfs attribute, a control group's file) fails
            // its read once its object is gone, and costs no check. A plain
            // file's name may now lead to another one (replaced) or to none,
            // and the file left behind keeps the text it had: only a read
            // that gives the last text again asks whether the name still
            // leads to it.
            if (size >= 0 && (!held->checkName || held->keepText(text) || stillNamed(held->fd)))
                return text;
        }
        ::close(held->fd);
        held->fd = -1;
    }
    if (!path)
        return {};
    const int fd = files.openIn(dir, path, dirFd);
    if (fd < 0)
        return {};
    const qsizetype size = FileReader::readOpen(fd, files.buffer, true, false);
    if (held && size >= 0) {
        held->path = name;
        held->fd = fd;
        held->checkName = !isKernelFile(fd);
        held->lastText.clear();
        if (held->checkName)
            held->keepText(QByteArrayView(files.buffer.constData(), size));
    } else {
        ::close(fd);
    }
    return QByteArrayView(files.buffer.constData(), qMax<qsizetype>(size, 0));
}

void HeldFiles::finish(qsizetype slotsLeft)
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

qsizetype HeldFiles::held() const
{
    return std::count_if(kept.cbegin(), kept.cend(), [](const Slot& s) { return s.fd >= 0; });
}

qsizetype HeldFiles::setLimit(qsizetype files)
{
    limit = std::clamp<qsizetype>(files, 0, most);
    finish(limit);
    return limit;
}

} // namespace collect
