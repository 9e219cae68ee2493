/*
 * Reads facts about processes from /proc and adjusts this process's own descriptor limit. The
 * readers of stat, status and limits go through procFile, which turns a bad pid or an unreadable
 * file into empty text; the parsing then finds nothing, and the caller gets -1 or no value.
 * Nothing is cached, so each call sees the process as it is at that moment.
 */
#include "processinfo.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <limits>

#include <sys/resource.h>
#include <unistd.h>

namespace {

QByteArray procFile(qint64 pid, const char* name)
{
    if (pid <= 0)
        return QByteArray();
    return readWholeFile(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
}

} // namespace

QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    // An empty file and one that cannot be opened look the same to the caller.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::optional<metrics::proc::ProcessStat> processStat(qint64 pid)
{
    return metrics::proc::parseProcessStat(procFile(pid, "stat"));
}

double processCpuSeconds(qint64 pid)
{
    const std::optional<metrics::proc::ProcessStat> stat = processStat(pid);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (!stat || ticks <= 0)
        return -1;
    // For example, 250 user and 50 system ticks at 100 ticks a second give 3.0 seconds.
    return double(stat->userTicks + stat->systemTicks) / double(ticks);
}

qint64 processStatusKiB(qint64 pid, const char* key)
{
    // The key becomes part of the pattern unescaped, so it must be a plain field name. The
    // multiline option lets ^ and $ match at each line of the file.
    const QRegularExpression line(QStringLiteral(R"(^%1:\s+(\d+) kB$)").arg(QLatin1String(key)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(procFile(pid, "status")));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

int processOpenDescriptors(qint64 pid)
{
    if (pid <= 0)
        return -1;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // Tells a process that is gone (-1) from one with no descriptors (0).
    if (!fds.exists())
        return -1;
    return int(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

int ownOpenFiles()
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    if (!fds.exists())
        return -1;
    // A link to a directory is no file; QDir::System keeps the sockets' and
    // pipes' links, which lead nowhere.
    return int(fds.entryList(QDir::Files | QDir::System).size());
}

qint64 processOpenFileLimit(qint64 pid)
{
    // Captures the first column after the label, the soft limit; the hard limit follows it. The
    // pattern is fixed, so one static copy serves all calls.
    static const QRegularExpression line(QStringLiteral(R"(^Max open files\s+(\d+|unlimited)\s)"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(procFile(pid, "limits")));
    if (!match.hasMatch())
        return -1;
    return match.captured(1) == QLatin1String("unlimited") ? std::numeric_limits<qint64>::max()
                                                           : match.captured(1).toLongLong();
}

bool raiseOwnOpenFileLimit(quint64 wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // With a soft limit of 1024 and a hard one of 4096, wanting 1000 changes nothing, 2000 sets
    // the soft limit to 2000, and 5000 returns false with the limit untouched.
    if (limit.rlim_cur >= wanted)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        return false;
    limit.rlim_cur = rlim_t(wanted);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

quint64 raiseOwnOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        // The limit is read again after setting it, so the result is what is in force even if the
        // raise was refused.
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return quint64(limit.rlim_cur);
}
