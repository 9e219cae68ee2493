#pragma once

namespace app {

// Raises the soft limit on open files as far as the hard limit allows.
// Every client holds a descriptor; at the usual soft limit of 1024 a burst of
// connections runs the agent out of them, and the server then spins on
// accept() until clients leave. Returns the soft limit in force afterwards,
// or -1 when it cannot be read.
long long raiseOpenFileLimit();

} // namespace app
