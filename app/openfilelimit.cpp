#include "app/openfilelimit.h"

#include <sys/resource.h>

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

} // namespace app
