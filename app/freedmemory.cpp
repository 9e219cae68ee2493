/*
 * Remembers the highest client count and reports a fall of 64 or more one call later.
 */
#include "app/freedmemory.h"

namespace app {

bool FreedMemory::releaseDue(int clients)
{
    const bool due = armed;
    armed = false;
    if (clients > highWater) {
        highWater = clients;
    } else if (highWater - clients >= kClientDrop) {
        // Restarting from the lower count means the next release needs another 64 departures.
        highWater = clients;
        armed = true;
    }
    return due;
}

} // namespace app
