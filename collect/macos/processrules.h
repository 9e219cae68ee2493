#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>

namespace collect::mac {

// How many mach absolute time units make a second, for a time base of
// numer/denom nanoseconds a unit; 0 when the time base makes no sense.
double machUnitsPerSecond(quint32 numer, quint32 denom);

// A process's name: its own name when it set one, else its executable's,
// from the fixed-size fields that need not end in a NUL.
QString processName(const char* name, std::size_t nameSize, const char* comm, std::size_t commSize);

// When a process started, in microseconds: with its pid, what tells it
// from a later process given the same pid.
quint64 startedMicroseconds(quint64 seconds, quint64 microseconds);

} // namespace collect::mac
