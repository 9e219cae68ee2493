#include "app/heldfileshare.h"

#include <algorithm>

namespace app {

long long heldFilesFor(long long limit)
{
    constexpr long long kMostHeld = 1024;
    // Unknown: as if at the usual soft limit of 1024.
    return std::min(kMostHeld, (limit < 0 ? 1024 : limit) / 16);
}

} // namespace app
