#include "app/processfigures.h"
#include "broadcast/openfilelimit.h"
#include "metrics/processstat.h"

#include <QByteArray>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace app {

namespace {

// A small file of /proc, read with the plain calls: this runs for every scrape.
QByteArray readProcFile(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buffer, n);
    ::close(fd);
    return text;
}

// The host's boot time from /proc/stat's "btime" line, seconds since 1970.
std::optional<qint64> bootTime()
{
    const QByteArray stat = readProcFile("/proc/stat");
    const qsizetype at = stat.indexOf("\nbtime ");
    if (at < 0)
        return std::nullopt;
    const qsizetype end = stat.indexOf('\n', at + 1);
    bool ok = false;
    const qint64 seconds = stat.mid(at + 7, end < 0 ? -1 : end - at - 7).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(seconds) : std::nullopt;
}

} // namespace

// Not counting the one this listing opens for itself.
std::optional<quint64> listOpenDescriptors()
{
    DIR* directory = ::opendir("/proc/self/fd");
    if (!directory)
        return std::nullopt;
    quint64 entries = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] != '.')
            ++entries;
    }
    ::closedir(directory);
    return entries > 0 ? entries - 1 : 0;
}

metrics::prometheus::ProcessFigures ownProcessFigures()
{
    metrics::prometheus::ProcessFigures figures;
    const qint64 limit = broadcast::openFileLimit();
    if (limit >= 0)
        figures.maxFds = quint64(limit);

    const std::optional<metrics::proc::ProcessStat> stat =
        metrics::proc::parseProcessStat(readProcFile("/proc/self/stat"));
    if (!stat)
        return figures;
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    static const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (ticks > 0)
        figures.cpuSeconds = double(stat->userTicks + stat->systemTicks) / double(ticks);
    figures.virtualBytes = stat->virtualBytes;
    if (pageSize > 0)
        figures.residentBytes = stat->residentPages * quint64(pageSize);
    // The start does not move: /proc/stat, 40 KB on a large host, is read once.
    static const std::optional<double> startTime = [&]() -> std::optional<double> {
        const std::optional<qint64> boot = bootTime();
        if (!boot || ticks <= 0)
            return std::nullopt;
        return double(*boot) + double(stat->startTicks) / double(ticks);
    }();
    figures.startTimeSeconds = startTime;
    return figures;
}

} // namespace app
