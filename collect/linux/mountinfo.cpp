#include "collect/linux/mountinfo.h"

#include "collect/volumes.h"
#include "metrics/visiblenames.h"

#include <QLatin1String>

namespace collect {

namespace {

bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

// The kernel writes a blank, tab, newline or backslash in a field as a
// backslash and three octal digits.
QByteArray unescaped(QByteArrayView field)
{
    QByteArray text;
    text.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
            isOctal(field[i + 2]) && isOctal(field[i + 3])) {
            text.append(char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                             (field[i + 3] - '0')));
            i += 3;
        } else {
            text.append(field[i]);
        }
    }
    return text;
}

// "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the
// mount's id, its parent's, the device numbers, the root and the mount point;
// after the optional fields and a lone "-" come the type, the source and the
// super options.
bool parseLine(QByteArrayView line, MountEntry& entry)
{
    QByteArrayView fields[64];
    int count = 0;
    qsizetype start = 0;
    // Split at every blank: a field may be empty (a mount without a source).
    while (start <= line.size() && count < 64) {
        qsizetype end = line.indexOf(' ', start);
        if (end < 0)
            end = line.size();
        fields[count++] = line.sliced(start, end - start);
        start = end + 1;
    }
    int separator = -1;
    for (int i = 6; i < count; ++i) {
        if (fields[i] == QByteArrayView("-")) {
            separator = i;
            break;
        }
    }
    if (separator < 0 || separator + 2 >= count)
        return false;
    entry.mountPath = unescaped(fields[4]);
    entry.mountPoint = metrics::visibleName(entry.mountPath);
    entry.fsType = unescaped(fields[separator + 1]);
    entry.source = unescaped(fields[separator + 2]);
    entry.id = fields[0].toByteArray();
    entry.parentId = fields[1].toByteArray();
    entry.deviceNumbers = fields[2].toByteArray();
    entry.root = unescaped(fields[3]);
    entry.mountOptions = unescaped(fields[5]);
    if (separator + 3 < count)
        entry.superOptions = unescaped(fields[separator + 3]);
    return true;
}

} // namespace

QList<MountEntry> parseMountInfo(QByteArrayView text)
{
    QList<MountEntry> entries;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        MountEntry entry;
        if (parseLine(text.sliced(start, end - start), entry))
            entries.append(std::move(entry));
        start = end + 1;
    }
    return entries;
}

bool isSystemMount(const MountEntry& entry)
{
    return isSystemMountPoint(entry.mountPoint) || entry.fsType == "rootfs";
}

} // namespace collect
