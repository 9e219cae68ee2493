#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace metrics::proc {

// What one process's /proc/<pid>/stat line says, in the kernel's units.
struct ProcessStat
{
    QByteArray name; // the command as the kernel keeps it, without its parentheses
    char state = 0;  // 'R', 'S', 'D', 'Z', ...
    qint64 parentPid = 0;
    quint64 userTicks = 0;   // clock ticks (sysconf(_SC_CLK_TCK) a second)
    quint64 systemTicks = 0; // clock ticks
    qint64 threads = 0;
    quint64 startTicks = 0; // clock ticks after boot
    quint64 virtualBytes = 0;
    quint64 residentPages = 0;
};

// The line of /proc/<pid>/stat. The command may hold blanks and parentheses
// of its own, so the fields are counted from the last ")". None when the
// line ends before the resident size or a field it reads is no number.
std::optional<ProcessStat> parseProcessStat(QByteArrayView line);

} // namespace metrics::proc
