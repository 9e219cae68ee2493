#include "metrics/node/filesystemrules.h"

#include <QByteArray>
#include <QSet>

namespace metrics::node {

namespace {

// A directory and everything below it: "/run", "/run/user".
bool atOrBelow(QByteArrayView path, QByteArrayView directory)
{
    return path.startsWith(directory) &&
           (path.size() == directory.size() || path[directory.size()] == '/');
}

// Strictly below a directory, as "dir/.+($|/)" has it: one character or more
// after its slash, and either no line break from there on or a slash before
// the first one (the expression's "." takes no line break).
bool strictlyBelow(QByteArrayView path, QByteArrayView directorySlash)
{
    if (!path.startsWith(directorySlash))
        return false;
    const QByteArrayView rest = path.sliced(directorySlash.size());
    const qsizetype lineBreak = rest.indexOf('\n');
    if (lineBreak < 0)
        return !rest.isEmpty();
    return rest.first(lineBreak).indexOf('/', 1) > 0;
}

} // namespace

bool isExcludedMountPoint(QByteArrayView mountPoint)
{
    for (const char* directory : {"/dev", "/proc", "/run", "/sys", "/mnt", "/media"})
        if (atOrBelow(mountPoint, directory))
            return true;
    return strictlyBelow(mountPoint, "/var/lib/docker/") ||
           strictlyBelow(mountPoint, "/var/lib/containers/storage/");
}

bool isExcludedFilesystemType(QByteArrayView fsType)
{
    static const QSet<QByteArray> kExcluded = {
        "autofs",     "binfmt_misc", "bpf",       "cgroup",   "cgroup2",   "configfs",
        "debugfs",    "devpts",      "devtmpfs",  "fusectl",  "hugetlbfs", "iso9660",
        "mqueue",     "nsfs",        "overlay",   "proc",     "procfs",    "pstore",
        "rpc_pipefs", "securityfs",  "selinuxfs", "squashfs", "sysfs",     "tracefs",
    };
    return kExcluded.contains(fsType.toByteArray());
}

} // namespace metrics::node
