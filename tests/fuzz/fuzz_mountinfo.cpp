// /proc/self/mountinfo on any text: one entry per line that has its fields
// and the lone "-" after the optional ones, the escapes decoded; its volumes
// list each file system once, only reachable mounts, and no mounted file.

#include "collect/linux/mountinfo.h"
#include "collect/linux/mounttablevolumes.h"
#include "metrics/visiblenames.h"
#include "tests/fuzz/fuzzcheck.h"

#include <QSet>

#include <algorithm>

namespace {

// A backslash and three octal digits become one byte: "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a
// space. A backslash followed by anything else stays as it is.
QByteArray unescaped(const QByteArray& field)
{
    QByteArray text;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Checks the bound before the digit, so an escape cut off by the end of the field is kept
        // literally.
        const auto octal = [&field](qsizetype at) {
            return at < field.size() && field[at] >= '0' && field[at] <= '7';
        };
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            text.append(
                char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            // Three digits are skipped here and the backslash by the loop's own increment.
            i += 3;
        } else {
            text.append(field[i]);
        }
    }
    return text;
}

// Builds the expected table line by line. Lines that lack fields are left out without ending the
// walk, so later entries still have to match in order.
QList<collect::MountEntry> reference(const QByteArray& text)
{
    QList<collect::MountEntry> entries;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        // A text that ends with a line feed has no line after it.
        if (n == lines.size() - 1 && lines[n].isEmpty())
            break;
        // Every blank separates, and the reader looks at the first 64 fields only.
        QList<QByteArray> f = lines[n].split(' ');
        // Cut before the search for the separator: a "-" beyond the 64th field does not count, and
        // its line gives no entry.
        if (f.size() > 64)
            f.resize(64);
        qsizetype separator = -1;
        // The search starts after the six leading fields, so a "-" among those is not taken for
        // the separator.
        for (qsizetype i = 6; i < f.size(); ++i) {
            if (f[i] == "-") {
                separator = i;
                break;
            }
        }
        // The type and the source must both follow: with the separator at 6, the line needs at
        // least 9 fields. The options after them may be missing and then stay empty.
        if (separator < 0 || separator + 2 >= f.size())
            continue;
        collect::MountEntry entry;
        entry.mountPath = unescaped(f[4]);
        // The visible name is made from the decoded bytes, which the entry keeps as well. The two
        // can differ, so both are compared later.
        entry.mountPoint = metrics::visibleName(entry.mountPath);
        entry.fsType = unescaped(f[separator + 1]);
        entry.source = unescaped(f[separator + 2]);
        entry.id = f[0];
        entry.parentId = f[1];
        entry.deviceNumbers = f[2];
        entry.root = unescaped(f[3]);
        if (separator + 3 < f.size())
            entry.superOptions = unescaped(f[separator + 3]);
        entries.append(entry);
    }
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<collect::MountEntry> got = collect::parseMountInfo(text);
    const QList<collect::MountEntry> want = reference(text);

    // Comes before the loop, which indexes the expected entries by the positions of the parsed
    // ones.
    fuzz::check(got.size() == want.size(), "one entry per full mount line",
                QStringLiteral("%1 entries, expected %2").arg(got.size()).arg(want.size()));
    for (qsizetype i = 0; i < got.size(); ++i) {
        const collect::MountEntry& g = got.at(i);
        const collect::MountEntry& w = want.at(i);
        fuzz::check(g.mountPoint == w.mountPoint && g.fsType == w.fsType && g.source == w.source &&
                        g.id == w.id && g.parentId == w.parentId &&
                        g.deviceNumbers == w.deviceNumbers && g.root == w.root &&
                        g.superOptions == w.superOptions && g.mountPath == w.mountPath,
                    "mount entry as its line reads",
                    QStringLiteral("entry %1: \"%2\" %3 %4, expected \"%5\" %6 %7")
                        .arg(QString::number(i), g.mountPoint, QString::fromLatin1(g.fsType),
                             QString::fromLatin1(g.source), w.mountPoint,
                             QString::fromLatin1(w.fsType), QString::fromLatin1(w.source)));
        // The answer is not compared with anything; the call just has to get through whatever
        // entry the text produced.
        collect::isSystemMount(g);
    }

    // Every mount point that is not the root of its file system counts as a
    // mounted file when its name ends in "file".
    const QList<collect::MountEntry> reachable = collect::reachableMounts(got);
    fuzz::check(reachable.size() <= got.size(), "reachable mounts are some of the table");
    QStringList askedForSpace;
    // The first callable decides from the name alone, so the loop over the volumes can repeat the
    // same test. The second records who was asked and fills the volume in as one that is ready and
    // has a size.
    const collect::MountProbe probe{[](const collect::MountedVolume& volume) {
                                        return volume.rootPath.endsWith(QLatin1String("file"));
                                    },
                                    [&askedForSpace](collect::MountedVolume& volume) {
                                        // The system is asked about the mount point's own bytes.
                                        QByteArray bytes;
                                        metrics::appendNameBytes(bytes, volume.rootPath);
                                        fuzz::check(bytes == volume.path,
                                                    "a volume's path is the bytes of its name",
                                                    volume.rootPath);
                                        askedForSpace.append(volume.rootPath);
                                        volume.valid = volume.ready = true;
                                        volume.bytesTotal = 1;
                                    },
                                    {}};
    // The filter accepts whatever it is given, so a mount missing from the result was dropped by
    // the function's own rules or by the probe.
    const QList<collect::MountedVolume> volumes = collect::volumesOfMountTable(
        got, [](const collect::MountedVolume&) { return true; }, probe);
    fuzz::check(askedForSpace.size() == volumes.size(), "only listed volumes are asked");
    QSet<QByteArray> keys;
    // Moves forward only, across volumes. With reachable mounts /a, /b, /c and volumes /a, /c, it
    // matches at 0, steps over /b and matches at 2; volumes in the order /c, /a would run off the
    // end.
    qsizetype next = 0;
    for (const collect::MountedVolume& volume : volumes) {
        // The volumes follow the reachable mounts in order.
        while (next < reachable.size() && reachable[next].mountPoint != volume.rootPath)
            ++next;
        fuzz::check(next < reachable.size(), "a volume is a reachable mount, in table order",
                    volume.rootPath);
        // Guards the index below when no mount matched.
        if (next >= reachable.size())
            break;
        // The matched entry is used up, so a second volume with the same mount point needs a
        // further entry of that name.
        const collect::MountEntry& entry = reachable[next++];
        // A name ending in "file" is acceptable when the entry's root is "/", since such a mount
        // is a whole file system and not a file bound from one.
        fuzz::check(entry.root == "/" || !volume.rootPath.endsWith(QLatin1String("file")),
                    "a mounted file is no volume", volume.rootPath);
        // Where a mount point repeats, which entry made the volume is not told.
        const auto samePoint = [&volume](const collect::MountEntry& other) {
            return other.mountPoint == volume.rootPath;
        };
        // The entry matched here may not be the one behind the volume, and its key could then
        // report a false duplicate. Such volumes are neither checked nor recorded.
        if (std::count_if(reachable.begin(), reachable.end(), samePoint) > 1)
            continue;
        const QByteArray key = collect::fileSystemKey(entry);
        fuzz::check(!keys.contains(key), "each file system listed once", QString::fromLatin1(key));
        keys.insert(key);
    }
    return 0;
}
