#include "app/openfilelimit.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace app {

long long raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;

    // No need for millions; some systems also refuse more than their own
    // per-process maximum, so step down until the system agrees.
    constexpr rlim_t kEnough = rlim_t(1) << 20;
    rlim_t wanted =
        limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kEnough ? kEnough : limit.rlim_max;
    while (wanted > limit.rlim_cur) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit.rlim_cur = wanted;
            break;
        }
        wanted /= 2;
    }
    return static_cast<long long>(limit.rlim_cur);
}

long long openFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<long long>::max()
                                           : static_cast<long long>(limit.rlim_cur);
}

long long heldFilesFor(long long limit)
{
    constexpr long long kMostHeld = 1024;
    // Unknown: as if at the usual soft limit of 1024.
    return std::min(kMostHeld, (limit < 0 ? 1024 : limit) / 16);
}

} // namespace app
