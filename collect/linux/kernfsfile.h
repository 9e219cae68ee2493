#pragma once

namespace collect {

// Whether an open file is one of the kernel's kernfs files: a sysfs
// attribute or a control group's file (cgroup2). Such a file, held open,
// fails its reads once its object is gone, so it needs no check that its
// name still leads to it. False where there are none.
bool isKernfsFile(int fd);

// Whether an open file is on procfs, sysfs or cgroup2, whose files keep
// their names while the machine runs. False where there are none.
bool isKernelFile(int fd);

} // namespace collect
