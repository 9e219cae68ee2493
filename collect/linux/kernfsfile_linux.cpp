/*
 * Classifies an open file by the magic number fstatfs() reports. Both functions share the sysfs
 * and cgroup2 test, isKernelFile() adds procfs, and a failed fstatfs() gives false.
 */
#include "collect/linux/kernfsfile.h"

#include <linux/magic.h>
#include <sys/vfs.h>

namespace collect {

namespace {

bool isKernfs(const struct statfs& status)
{
    return status.f_type == SYSFS_MAGIC || status.f_type == CGROUP2_SUPER_MAGIC;
}

} // namespace

bool isKernfsFile(int fd)
{
    struct statfs status;
    return ::fstatfs(fd, &status) == 0 && isKernfs(status);
}

bool isKernelFile(int fd)
{
    struct statfs status;
    return ::fstatfs(fd, &status) == 0 && (status.f_type == PROC_SUPER_MAGIC || isKernfs(status));
}

} // namespace collect
