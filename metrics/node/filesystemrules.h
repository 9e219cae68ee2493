#pragma once

#include <QByteArrayView>

// Which mounts node_exporter's filesystem families leave out unless told
// otherwise (Debian's defaults), known from the mount table alone, before
// the file system is asked anything.
namespace metrics::node {

// ^/(dev|proc|run|sys|mnt|media|var/lib/docker/.+|var/lib/containers/storage/.+)($|/)
// over the mount point's own bytes.
bool isExcludedMountPoint(QByteArrayView mountPoint);

// ^(autofs|binfmt_misc|bpf|cgroup2?|configfs|debugfs|devpts|devtmpfs|fusectl|
// hugetlbfs|iso9660|mqueue|nsfs|overlay|proc|procfs|pstore|rpc_pipefs|
// securityfs|selinuxfs|squashfs|sysfs|tracefs)$
bool isExcludedFilesystemType(QByteArrayView fsType);

} // namespace metrics::node
