#include "collect/linux/rootedopen.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace collect {

namespace {

// Set once the kernel (before 5.6) or a container's system call filter
// turns openat2() down.
std::atomic<bool> withoutOpenat2{false};

// The path the system names an open descriptor by; empty when it cannot.
bool descriptorPath(int fd, char (&out)[4096], ssize_t& size)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    size = ::readlink(link, out, sizeof out);
    return size > 0 && size < ssize_t(sizeof out);
}

// Whether the open file fd lies below the directory rootFd.
bool liesBelow(int fd, int rootFd)
{
    char root[4096];
    char file[4096];
    ssize_t rootSize = 0;
    ssize_t fileSize = 0;
    if (!descriptorPath(rootFd, root, rootSize) || !descriptorPath(fd, file, fileSize))
        return false;
    if (rootSize == 1 && root[0] == '/')
        return true;
    return fileSize >= rootSize && std::memcmp(root, file, std::size_t(rootSize)) == 0 &&
           (fileSize == rootSize || file[rootSize] == '/');
}

} // namespace

bool leadsStraightBelow(int rootFd, const char* path)
{
    if (!withoutOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = O_PATH | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        long fd;
        int tries = 0;
        do {
            fd = ::syscall(SYS_openat2, rootFd, path, &how, sizeof how);
        } while (fd < 0 && (errno == EINTR || errno == EAGAIN) && ++tries < 8);
        if (fd >= 0) {
            ::close(int(fd));
            return true;
        }
        if (errno != ENOSYS && errno != EPERM)
            return false;
        withoutOpenat2.store(true, std::memory_order_relaxed);
    }
    return stepsStraightBelow(rootFd, path);
}

int openStraightBelow(int dirFd, const char* path, int flags, bool sameMount)
{
    if (withoutOpenat2.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    open_how how{};
    how.flags = __u64(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | (sameMount ? RESOLVE_NO_XDEV : 0);
    int fd = -1;
    for (int tries = 0; tries < 8 && fd < 0; ++tries) {
        fd = int(::syscall(SYS_openat2, dirFd, path, &how, sizeof how));
        if (fd < 0 && errno != EINTR && errno != EAGAIN)
            break;
    }
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
        withoutOpenat2.store(true, std::memory_order_relaxed);
        errno = ENOSYS;
    }
    return fd;
}

int openBelowRoot(int rootFd, const char* path, int flags, mode_t& type)
{
    // First only where the path leads (O_PATH opens nothing), then, for a
    // regular file or a directory, the file itself through that descriptor.
    int found = -1;
    if (!withoutOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = O_PATH | O_CLOEXEC;
        how.resolve = RESOLVE_IN_ROOT;
        // A rename elsewhere in the tree while it resolves asks for a retry.
        for (int tries = 0; tries < 8 && found < 0; ++tries) {
            found = int(::syscall(SYS_openat2, rootFd, path, &how, sizeof how));
            if (found < 0 && errno != EINTR && errno != EAGAIN)
                break;
        }
        if (found < 0 && errno != ENOSYS && errno != EPERM)
            return -1;
        if (found < 0)
            withoutOpenat2.store(true, std::memory_order_relaxed);
    }
    if (found < 0) {
        // Without it, the path as the links lead, kept only when it is
        // found below the root after all.
        do {
            found = ::openat(rootFd, path, O_PATH | O_CLOEXEC);
        } while (found < 0 && errno == EINTR);
        if (found < 0)
            return -1;
        if (!liesBelow(found, rootFd)) {
            ::close(found);
            errno = EXDEV;
            return -1;
        }
    }
    struct stat status;
    if (::fstat(found, &status) != 0) {
        ::close(found);
        return -1;
    }
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        ::close(found);
        type = status.st_mode & S_IFMT;
        errno = ENXIO;
        return -1;
    }
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", found);
    int fd;
    do {
        fd = ::open(link, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    const int error = errno;
    ::close(found);
    errno = error;
    return fd;
}

} // namespace collect
