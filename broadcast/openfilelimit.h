#pragma once

#include <QtGlobal>

#include <limits>

// The process's limit on open files, the one reading of it for the whole
// agent: the clients' connections, the files the collector holds and the
// figures of /metrics are all counted against it.
namespace broadcast {

// openFileLimit() when the system does not tell.
constexpr qint64 kUnknownFileLimit = -1;
// openFileLimit() when the system sets no limit.
constexpr qint64 kUnlimitedFiles = std::numeric_limits<qint64>::max();

// Raises the soft limit on open files as far as the hard limit allows.
// Every client holds a descriptor; at the usual soft limit of 1024 a burst of
// connections runs the agent out of them, and the server then spins on
// accept() until clients leave. Returns the soft limit in force afterwards,
// as openFileLimit() tells it.
qint64 raiseOpenFileLimit();

// The soft limit on open files now: kUnknownFileLimit when it cannot be
// read, kUnlimitedFiles when there is none.
qint64 openFileLimit();

} // namespace broadcast
