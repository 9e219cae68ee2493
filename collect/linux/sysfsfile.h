#pragma once

#include <sys/stat.h>

namespace collect {

// Whether an open file is a sysfs attribute: such a file, held open, fails
// its reads once its object is gone, so it needs no check that its name
// still leads to it. False where there is no sysfs.
bool isSysfsFile(int fd);

// Whether an open file belongs to the kernel's own file systems (procfs or
// sysfs), whose files keep their names while the machine runs. False where
// there are none.
bool isKernelFile(int fd);

// Whether an open file still has a name (a plain file removed or replaced
// has none).
inline bool stillNamed(int fd)
{
    struct stat status;
    return ::fstat(fd, &status) == 0 && status.st_nlink > 0;
}

} // namespace collect
