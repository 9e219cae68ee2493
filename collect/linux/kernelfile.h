#pragma once

#include <sys/stat.h>

namespace collect {

// Whether an open file belongs to the kernel's own file systems (procfs,
// sysfs, the control groups' cgroup2), whose files keep their names while
// their objects live and, held open, fail their reads once those are gone
// (so they need no check that a name still leads to them), and which make
// no FIFO and no device. False where there are none.
bool isKernelFile(int fd);

// Whether an open file still has a name (a plain file removed or replaced
// has none).
inline bool stillNamed(int fd)
{
    struct stat status;
    return ::fstat(fd, &status) == 0 && status.st_nlink > 0;
}

} // namespace collect
