#pragma once

namespace app {

// Raises the soft limit on open files as far as the hard limit allows.
// Every client holds a descriptor; at the usual soft limit of 1024 a burst of
// connections runs the agent out of them, and the server then spins on
// accept() until clients leave. Returns the soft limit in force afterwards,
// or -1 when it cannot be read.
long long raiseOpenFileLimit();

// The soft limit on open files now, or -1 when it cannot be read.
long long openFileLimit();

// How many files the collector may keep open between samples, out of the
// agent's `limit` descriptors (-1: unknown): a sixteenth, and no more than
// 1024, about what a 256-CPU host with 300 links needs. The rest is for
// clients.
long long heldFilesFor(long long limit);

} // namespace app
