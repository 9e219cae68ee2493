#include "collect/linux/rootedopen.h"

#include <cerrno>
#include <fcntl.h>

namespace collect {

// No host is watched through its root here: only recorded trees are read.
int openBelowRoot(int rootFd, const char* path, int flags, mode_t&)
{
    int fd;
    do {
        fd = ::openat(rootFd, path, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int openStraightBelow(int, const char*, int, bool)
{
    errno = ENOSYS;
    return -1;
}

bool leadsStraightBelow(int rootFd, const char* path)
{
    return stepsStraightBelow(rootFd, path);
}

} // namespace collect
