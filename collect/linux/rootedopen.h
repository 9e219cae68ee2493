#pragma once

#include <sys/types.h>

namespace collect {

// Opens path below the directory rootFd as though rootFd were "/": an
// absolute link, or "..", leads to the top of that directory, never out of
// it, so a tree that is not the agent's own cannot hand it the agent's
// files. flags as for open(); -1 with errno set when it cannot be opened
// (EXDEV where the system can only tell that it led out). Only a regular
// file or a directory is opened: anything else (a FIFO, a device, whose
// opening may itself do something) is looked at, never opened, and gives
// -1 with errno ENXIO and its type in `type`.
int openBelowRoot(int rootFd, const char* path, int flags, mode_t& type);

// Opens path (a few names) from the directory dirFd when it leads to
// something below it with no link and no ".." on the way, and, with
// sameMount, into no other mount; flags as for open(). -1 with errno set
// when it cannot be opened, ENOSYS where the system cannot open a path so
// (the caller then goes one name at a time).
int openStraightBelow(int dirFd, const char* path, int flags, bool sameMount = false);

// Whether path, from the directory rootFd, leads to something below it with
// no link and no ".." on the way, as every mount point of the mount table of
// the system mounted there does. Asks nothing of what is mounted at path.
bool leadsStraightBelow(int rootFd, const char* path);
// The same, one step at a time: where the system cannot resolve a path so.
bool stepsStraightBelow(int rootFd, const char* path);

} // namespace collect
