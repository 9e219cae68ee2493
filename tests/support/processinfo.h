#pragma once

#include "metrics/processstat.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What /proc tells of a running process, and this process's own descriptor
// limit: what the tests and the benchmarks both ask.

QByteArray readWholeFile(const QString& path);

// The process's stat line, read; none when it is gone or unreadable.
std::optional<metrics::proc::ProcessStat> processStat(qint64 pid);
// Processor time used so far, user and system; -1 when unknown.
double processCpuSeconds(qint64 pid);
// A "kB" line of /proc/<pid>/status ("VmRSS", "VmHWM") in KiB; -1 when unknown.
qint64 processStatusKiB(qint64 pid, const char* key);
// Descriptors open right now, from /proc/<pid>/fd; -1 when unknown.
int processOpenDescriptors(qint64 pid);
// This process's descriptors open on anything but a directory: what a
// reader holds of files, without its root's and directories' descriptors;
// -1 when unknown.
int ownOpenFiles();
// The soft limit on open descriptors, from /proc/<pid>/limits; the largest
// qint64 for none, -1 when unknown.
qint64 processOpenFileLimit(qint64 pid);

// Raises this process's soft limit on descriptors to at least `wanted`; a
// child started from here inherits it. False when the hard limit is lower.
bool raiseOwnOpenFileLimit(quint64 wanted);
// Raises it to the hard limit; returns the soft limit now (0 when unknown).
quint64 raiseOwnOpenFileLimit();
