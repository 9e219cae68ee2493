#pragma once

#include "broadcast/deadlines.h"
#include "broadcast/readiness.h"

namespace broadcast {

// What connections share to wait on: one readiness queue for their
// descriptors and one timer for their time limits, so that however many
// are open, an event costs the same.
struct ConnectionLoop
{
    ReadinessSet readiness;
    Deadlines deadlines;
};

} // namespace broadcast
