#pragma once

namespace collect {

// Whether an open file is a sysfs attribute: such a file, held open, fails
// its reads once its object is gone, so it needs no check that its name
// still leads to it. False where there is no sysfs.
bool isSysfsFile(int fd);

// Whether an open file is on procfs or sysfs, whose files keep their names
// while the machine runs. False where there are none.
bool isKernelFile(int fd);

} // namespace collect
