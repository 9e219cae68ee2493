/*
 * Walks a path name by name, looking at each longer prefix without following a link at its end.
 */
#include "collect/linux/rootedopen.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace collect {

bool stepsStraightBelow(int rootFd, const char* path)
{
    std::string prefix;
    for (const char* at = path;;) {
        while (*at == '/')
            ++at;
        // Empty paths and trailing slashes end here.
        if (!*at)
            return true;
        const char* end = std::strchr(at, '/');
        const std::string step = end ? std::string(at, end) : std::string(at);
        if (step == "..")
            return false;
        // "/a//b" is looked up as "a", then "a/b", both from rootFd.
        prefix += (prefix.empty() ? "" : "/") + step;
        struct stat status;
        if (::fstatat(rootFd, prefix.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISLNK(status.st_mode))
            return false;
        if (!end)
            return true;
        at = end;
    }
}

} // namespace collect
