#pragma once

#include "metrics/records.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// Pure readers of a control group's files (the unified hierarchy), and what
// a group's path tells of it. Each takes the whole text of one file; a file
// that is missing reads as empty text and gives nothing.
namespace metrics::cgroup {

// cpu.stat, in microseconds; the throttling lines only where the cpu
// controller is on.
struct CpuStat
{
    std::optional<quint64> usageUsec, userUsec, systemUsec;
    std::optional<quint64> throttledPeriods, throttledUsec;
};
CpuStat parseCpuStat(QByteArrayView text);

// memory.stat's anonymous and file-backed bytes.
struct MemoryStat
{
    std::optional<quint64> anonBytes, fileBytes;
};
MemoryStat parseMemoryStat(QByteArrayView text);

// io.stat summed over its devices: none when the text has no device line
// (the caller knows whether the controller is on, and then it is 0).
struct IoStat
{
    quint64 readBytes = 0, writtenBytes = 0, readOps = 0, writeOps = 0;
};
std::optional<IoStat> parseIoStat(QByteArrayView text);

// A pressure file (cpu.pressure, memory.pressure, io.pressure): the totals of
// its "some" and "full" lines, in microseconds.
struct Pressure
{
    std::optional<quint64> someUsec, fullUsec;
};
Pressure parsePressure(QByteArrayView text);

// A file of one number (memory.current, pids.current), or a limit
// (memory.max): none for "max" (no limit) and for what is no number.
std::optional<quint64> parseValue(QByteArrayView text);

// Whether a group's cgroup.controllers names the controller ("memory").
bool hasController(QByteArrayView controllers, QByteArrayView name);

// A process's group from /proc/<pid>/cgroup: the path of its "0::" line
// without the leading slash ("system.slice/nginx.service"); empty for the
// root group and when the process is in no unified hierarchy. Spelled as
// the groups' list spells a path (literalName()), systemd's escapes kept.
QString parseProcessGroup(QByteArrayView text);

// What a group's path below the root shows it to be, from its last part
// (and its parents' for Kubernetes pods kept by the cgroupfs driver).
struct Identity
{
    GroupKind kind = GroupKind::Group;
    QString runtime;     // for a container
    QString containerId; // its first 12 characters
};
Identity identify(QStringView path);

} // namespace metrics::cgroup
