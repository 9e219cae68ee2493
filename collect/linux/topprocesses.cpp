#include "collect/linux/topprocesses.h"

#include "collect/linux/directoryfiles.h"
#include "metrics/busiestprocesses.h"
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

QString TopProcesses::groupOf(qint64 pid)
{
    return metrics::cgroup::parseProcessGroup(
        files.readBytes(QStringLiteral("proc/%1/cgroup").arg(pid)));
}

void TopProcesses::read(double nowSec, int cpus)
{
    shares.begin(nowSec, cpus);
    std::vector<metrics::ProcessLoad> all;
    std::vector<QByteArray> names;
    // Each process's stat read from /proc's directory, opened once:
    // thousands of them a pass.
    DirectoryFiles proc(files, u"proc");
    std::vector<qint64> pids;
    proc.forEachEntry([&pids](QByteArrayView entry, unsigned char type) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if ((type == DT_DIR || type == DT_UNKNOWN) && isPid(entry) && ok)
            pids.push_back(pid);
    });
    char path[32];
    for (const qint64 pid : pids) {
        const auto end = std::to_chars(path, path + sizeof path - 6, pid).ptr;
        std::memcpy(end, "/stat", 6);
        // Gone since the listing: skipped. The kernel writes the line as
        // one record, whole in one read.
        const std::optional<metrics::proc::ProcessStat> stat = metrics::proc::parseProcessStat(
            proc.read(path, DT_UNKNOWN, DirectoryFiles::Reads::ShortEnds));
        if (!stat)
            continue;
        metrics::ProcessLoad load;
        load.pid = pid;
        load.memoryBytes = stat->residentPages * pageSize;
        load.cpuPct = shares.take(load.pid, stat->startTicks, stat->userTicks + stat->systemTicks);
        all.push_back(load);
        names.push_back(stat->name);
    }
    shares.end();

    usersRead = false;
    last.clear();
    for (const std::size_t i : metrics::busiestProcesses(all, most)) {
        const metrics::ProcessLoad& load = all[i];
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
        process.group = groupOf(load.pid);
        last.append(std::move(process));
    }
}

void TopProcesses::setWanted(bool now)
{
    if (now && !wanted) {
        shares.forget();
        cadence = SlowReads();
        last.clear();
    }
    wanted = now;
}

void TopProcesses::collect(metrics::Sample& sample, double nowSec, int cpus)
{
    if (most <= 0 || !wanted)
        return;
    cadence.readWhenDue(nowSec, !shares.hasPrevious(), [&] { read(nowSec, cpus); });
    sample.topProcesses = last;
}

} // namespace collect
