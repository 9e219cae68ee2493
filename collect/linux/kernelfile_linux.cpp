/*
 * Tells procfs, sysfs and cgroup2 files by the magic number fstatfs() reports; a failed call gives
 * false.
 */
#include "collect/linux/kernelfile.h"

#include <linux/magic.h>
#include <sys/vfs.h>

namespace collect {

bool isKernelFile(int fd)
{
    struct statfs status;
    return ::fstatfs(fd, &status) == 0 &&
           (status.f_type == PROC_SUPER_MAGIC || status.f_type == SYSFS_MAGIC ||
            status.f_type == CGROUP2_SUPER_MAGIC);
}

} // namespace collect
