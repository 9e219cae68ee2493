#include "collect/linux/topprocesses.h"

#include "collect/linux/directoryfiles.h"
#include "metrics/cgroupfiles.h"
#include "metrics/processstat.h"
#include "metrics/usernames.h"
#include "metrics/visiblenames.h"

#include <QFile>

#include <algorithm>
#include <charconv>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace collect {

namespace {

bool isPid(QByteArrayView name)
{
    return !name.isEmpty() &&
           std::all_of(name.cbegin(), name.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

double clockTicksPerSecond()
{
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return ticks > 0 ? double(ticks) : 100.0;
}

} // namespace

TopProcesses::TopProcesses(FileReader& files) : files(files), shares(clockTicksPerSecond())
{
    if (const long page = ::sysconf(_SC_PAGESIZE); page > 0)
        pageSize = quint64(page);
}

void TopProcesses::setMost(int processes)
{
    most = std::max(0, processes);
    if (most == 0)
        stats.clear();
}

std::optional<QString> TopProcesses::userOf(qint64 pid)
{
    struct stat info = {};
    if (::stat(
            QFile::encodeName(files.absolutePath(QStringLiteral("proc/%1").arg(pid))).constData(),
            &info) != 0)
        return std::nullopt;
    auto found = users.constFind(info.st_uid);
    if (found == users.constEnd() && !usersRead) {
        // Read once a pass, and only when an id is new: the host's own names.
        usersRead = true;
        users = metrics::parseUserNames(files.readBytes(u"etc/passwd"));
        found = users.constFind(info.st_uid);
    }
    return found != users.constEnd() ? *found : QString::number(info.st_uid);
}

QString TopProcesses::groupOf(DirectoryFiles& proc, qint64 pid)
{
    char path[40];
    const auto end = std::to_chars(path, path + sizeof path - 8, pid).ptr;
    std::memcpy(end, "/cgroup", 8);
    return metrics::cgroup::parseProcessGroup(proc.read(path));
}

qsizetype TopProcesses::filesWanted() const
{
    if (most <= 0)
        return 0;
    // A stat file each, a schedstat file for those without memory (most
    // of a machine's tasks are kernel threads), and room for more to come.
    return 2 * files.countEntries(u"proc", isPid) + 16;
}

qsizetype TopProcesses::read(double nowSec, int cpus)
{
    shares.begin(nowSec, cpus);
    loads.clear();
    names.clear();
    // Each process's stat read from /proc's directory, opened once:
    // thousands of them a pass, most through files held since the last.
    DirectoryFiles proc(files, u"proc");
    pids.clear();
    proc.forEachEntry([this](QByteArrayView entry, unsigned char type) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if ((type == DT_DIR || type == DT_UNKNOWN) && isPid(entry) && ok)
            pids.push_back(pid);
    });
    // The order the held files are kept in; /proc lists them so already.
    if (!std::is_sorted(pids.cbegin(), pids.cend()))
        std::sort(pids.begin(), pids.end());
    stats.begin(qsizetype(pids.size()));
    for (const qint64 pid : pids) {
        // Gone since the listing: skipped.
        const std::optional<metrics::proc::ProcessStat> stat =
            metrics::proc::parseProcessStat(stats.read(proc, pid));
        if (!stat)
            continue;
        if (stat->virtualBytes == 0)
            stats.withoutMemory(proc);
        metrics::ProcessLoad load;
        load.pid = pid;
        load.memoryBytes = stat->residentPages * pageSize;
        load.cpuPct = shares.take(load.pid, stat->startTicks, stat->userTicks + stat->systemTicks);
        loads.push_back(load);
        names.push_back(stat->name);
    }
    stats.finish();
    shares.end();

    usersRead = false;
    last.clear();
    for (const std::size_t i : metrics::busiestProcesses(loads, most)) {
        const metrics::ProcessLoad& load = loads[i];
        metrics::ProcessSample process;
        process.pid = load.pid;
        process.name = metrics::visibleName(names[i]);
        std::optional<QString> user = userOf(load.pid);
        // Gone since its stat was read: skipped.
        if (!user)
            continue;
        process.user = std::move(*user);
        process.cpuPct = load.cpuPct;
        process.memoryBytes = load.memoryBytes;
        process.group = groupOf(proc, load.pid);
        last.append(std::move(process));
    }
    return qsizetype(pids.size());
}

void TopProcesses::setWanted(bool now)
{
    // Nobody to show them to: no file is held for them meanwhile.
    if (!now)
        stats.clear();
    if (now && !wanted) {
        shares.forget();
        cadence = SlowReads();
        last.clear();
    }
    wanted = now;
}

std::optional<qsizetype> TopProcesses::collect(metrics::Sample& sample, double nowSec, int cpus)
{
    if (most <= 0 || !wanted)
        return std::nullopt;
    std::optional<qsizetype> listed;
    cadence.readWhenDue(nowSec, !shares.hasPrevious(), [&] { listed = read(nowSec, cpus); });
    sample.topProcesses = last;
    return listed;
}

} // namespace collect
