#pragma once

namespace collect {

// Whether an open file is a sysfs attribute: such a file, held open, fails
// its reads once its object is gone, so it needs no check that its name
// still leads to it. False where there is no sysfs.
bool isSysfsFile(int fd);

} // namespace collect
