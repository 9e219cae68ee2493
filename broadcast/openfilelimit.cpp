#include "broadcast/openfilelimit.h"

#include <sys/resource.h>

namespace broadcast {

namespace {

qint64 softLimitOf(const rlimit& limit)
{
    // Beyond what a count can hold is as good as none.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > rlim_t(kUnlimitedFiles))
        return kUnlimitedFiles;
    return qint64(limit.rlim_cur);
}

} // namespace

qint64 raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return kUnknownFileLimit;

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
    return softLimitOf(limit);
}

qint64 openFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return kUnknownFileLimit;
    return softLimitOf(limit);
}

} // namespace broadcast
