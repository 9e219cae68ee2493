#pragma once

namespace app {

// Clients that leave free their socket buffers, but the C library keeps the
// freed pages for reuse: after a burst of connections, tens of megabytes that
// stay resident. Once enough clients have left, they are worth handing back.
class FreedMemory
{
public:
    // A count this far below the most clients seen makes a release due.
    static constexpr int kClientDrop = 64;

    // Called once per tick with the number of connected clients; true when
    // freed memory should be handed back now. Sockets of clients that left
    // are deleted after the tick that sees them gone, so the release comes
    // one tick after the drop.
    bool releaseDue(int clients);

private:
    int highWater = 0;
    bool armed = false;
};

// Hands the C library's free pages back to the system, where it can do that.
void releaseFreedMemory();

} // namespace app
