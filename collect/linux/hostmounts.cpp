/*
 * Lists the host's mounts and builds a probe that reaches them through the directory where the
 * host's root is mounted. hostMountTable() parses the host's table, falls back to the agent's own
 * mounts as renamed by mountsBelow(), and filters either through mountsStraightBelow().
 * probeThroughRoot() wraps a probe so that isFile and readSpace see a path with the root in front,
 * while the caller's volume keeps its host path.
 */
#include "collect/linux/hostmounts.h"
#include "collect/linux/rootedopen.h"

#include "metrics/visiblenames.h"

#include <QFile>
#include <QHash>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace collect {

QList<MountEntry> mountsBelow(const QList<MountEntry>& entries, const QByteArray& root)
{
    QByteArray prefix = root;
    // A root of "/" becomes an empty prefix, which every path starts with, so "/home" stays
    // "/home".
    while (prefix.endsWith('/'))
        prefix.chop(1);
    QList<MountEntry> below;
    for (const MountEntry& entry : entries) {
        const QByteArray& path = entry.mountPath;
        // The byte after the prefix must be a slash: below "/host", "/host/home" is kept and
        // "/hostile" is not.
        if (!path.startsWith(prefix) ||
            (path.size() > prefix.size() && path.at(prefix.size()) != '/'))
            continue;
        MountEntry renamed = entry;
        renamed.mountPath =
            path.size() == prefix.size() ? QByteArray("/") : path.sliced(prefix.size());
        renamed.mountPoint = metrics::visibleName(renamed.mountPath);
        below.append(std::move(renamed));
    }
    return below;
}

QList<MountEntry> mountsStraightBelow(const QList<MountEntry>& entries, const QByteArray& root)
{
    int rootFd;
    do {
        rootFd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (rootFd < 0 && errno == EINTR);
    // With no root to check against, no mount is kept, rather than all of them unchecked.
    if (rootFd < 0)
        return {};
    QList<MountEntry> kept;
    for (const MountEntry& entry : entries) {
        // From the root itself: the root's own mount is "."
        QByteArray below = entry.mountPath;
        while (below.startsWith('/'))
            below.remove(0, 1);
        if (below.isEmpty())
            below = ".";
        // A NUL inside the path would end the C string early, and a shorter path would be checked
        // in its place.
        if (!below.contains('\0') && leadsStraightBelow(rootFd, below.constData()))
            kept.append(entry);
    }
    ::close(rootFd);
    return kept;
}

QList<MountEntry> hostMountTable(FileReader& files, const QString& table, const QByteArray& root)
{
    QList<MountEntry> entries = parseMountInfo(files.readBytes(table));
    if (entries.isEmpty()) {
        QFile own(QStringLiteral("/proc/self/mountinfo"));
        if (own.open(QIODevice::ReadOnly))
            entries = mountsBelow(parseMountInfo(own.readAll()), root);
    }
    return mountsStraightBelow(entries, root);
}

MountProbe probeThroughRoot(const QByteArray& root, const QList<MountEntry>& entries,
                            MountProbe probe)
{
    QByteArray prefix = root;
    while (prefix.endsWith('/'))
        prefix.chop(1);
    // The device numbers the table gives each mount point; btrfs hands its
    // subvolumes numbers of their own, unlike the table, so it is not asked.
    auto devices = std::make_shared<QHash<QByteArray, QByteArray>>();
    for (const MountEntry& entry : entries) {
        if (entry.fsType != "btrfs")
            devices->insert(entry.mountPath, entry.deviceNumbers);
    }
    // Shared because the lambdas below outlive this call and are copied along with the probe.
    auto base = std::make_shared<MountProbe>(std::move(probe));
    // The volume for a moment at its path through the root, then as it was.
    const auto through = [prefix](MountedVolume& volume) {
        QByteArray own = volume.path;
        // With root "/host", "/" becomes "/host" and "/home" becomes "/host/home". With root "/",
        // the volume "/" would come out empty, which the next check turns back into "/".
        volume.path = prefix + (own == "/" ? QByteArray() : own);
        if (volume.path.isEmpty())
            volume.path = "/";
        return own;
    };
    MountProbe wrapped;
    wrapped.isFile = [base, through](const MountedVolume& volume) {
        MountedVolume there = volume;
        through(there);
        return base->isFile(there);
    };
    wrapped.readSpace = [base, devices, through](MountedVolume& volume) {
        const QByteArray own = through(volume);
        const QByteArray expected = devices->value(own);
        // Numbers are compared only when both sides have them: a mount point without an entry in
        // devices, or a probe without deviceNumbers, is read unchecked.
        const bool elsewhere =
            base->deviceNumbers && !expected.isEmpty() && base->deviceNumbers(volume) != expected;
        if (!elsewhere)
            base->readSpace(volume);
        // Restored whether or not the space was read, because the caller's own volume was changed
        // in place.
        volume.path = own;
    };
    wrapped.deviceNumbers = base->deviceNumbers;
    return wrapped;
}

} // namespace collect
