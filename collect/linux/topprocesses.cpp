#include "collect/linux/topprocesses.h"

#include "metrics/cgroupfiles.h"
#include "metrics/processstat.h"
#include "metrics/usernames.h"
#include "metrics/visiblenames.h"

#include <QFile>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace collect {

namespace {

struct Candidate
{
    qint64 pid = 0;
    QByteArray name;
    std::optional<double> cpuPct;
    quint64 memoryBytes = 0;
};

bool isPid(const QString& name)
{
    return !name.isEmpty() &&
           std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.isDigit(); });
}

} // namespace

TopProcesses::TopProcesses(FileReader& files) : files(files)
{
    if (const long ticks = ::sysconf(_SC_CLK_TCK); ticks > 0)
        ticksPerSecond = double(ticks);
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
    const double elapsed = previousAt ? nowSec - *previousAt : 0.0;
    QHash<qint64, Seen> seen;
    seen.reserve(previous.size() + 16);
    std::vector<Candidate> all;
    all.reserve(size_t(previous.size() + 16));
    QString path;
    for (const QString& entry : files.entries(u"proc")) {
        if (!isPid(entry))
            continue;
        path = QStringLiteral("proc/") + entry + QStringLiteral("/stat");
        // Gone since the listing: skipped.
        const std::optional<metrics::proc::ProcessStat> stat =
            metrics::proc::parseProcessStat(files.readBytes(path));
        if (!stat)
            continue;
        Candidate candidate;
        candidate.pid = entry.toLongLong();
        candidate.name = stat->name;
        candidate.memoryBytes = stat->residentPages * pageSize;
        const quint64 ticks = stat->userTicks + stat->systemTicks;
        const auto before = previous.constFind(candidate.pid);
        // The same process only when it started at the same time: pids are reused.
        if (before != previous.constEnd() && before->startTicks == stat->startTicks &&
            ticks >= before->ticks && elapsed > 0 && cpus > 0)
            candidate.cpuPct = std::min(100.0, double(ticks - before->ticks) / ticksPerSecond /
                                                   elapsed / cpus * 100.0);
        seen.insert(candidate.pid, Seen{stat->startTicks, ticks});
        all.push_back(std::move(candidate));
    }
    previous = std::move(seen);
    previousAt = nowSec;

    // The busiest by CPU and by memory, taken in turn until `most` are kept.
    std::vector<const Candidate*> byCpu, byMemory;
    byCpu.reserve(all.size());
    for (const Candidate& c : all)
        byCpu.push_back(&c);
    byMemory = byCpu;
    const auto cpuOf = [](const Candidate* c) { return c->cpuPct.value_or(-1.0); };
    const size_t wanted = std::min(all.size(), size_t(most));
    std::partial_sort(byCpu.begin(), byCpu.begin() + qsizetype(wanted), byCpu.end(),
                      [&](const Candidate* a, const Candidate* b) {
                          return cpuOf(a) != cpuOf(b) ? cpuOf(a) > cpuOf(b) : a->pid < b->pid;
                      });
    std::partial_sort(byMemory.begin(), byMemory.begin() + qsizetype(wanted), byMemory.end(),
                      [](const Candidate* a, const Candidate* b) {
                          return a->memoryBytes != b->memoryBytes ? a->memoryBytes > b->memoryBytes
                                                                  : a->pid < b->pid;
                      });
    std::vector<const Candidate*> kept;
    kept.reserve(wanted);
    for (size_t i = 0; i < wanted && kept.size() < wanted; ++i) {
        for (const Candidate* c : {byCpu[i], byMemory[i]}) {
            if (kept.size() < wanted && std::find(kept.begin(), kept.end(), c) == kept.end())
                kept.push_back(c);
        }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [&](const Candidate* a, const Candidate* b) { return cpuOf(a) > cpuOf(b); });

    usersRead = false;
    last.clear();
    last.reserve(qsizetype(kept.size()));
    for (const Candidate* c : kept) {
        metrics::ProcessSample process;
        process.pid = c->pid;
        process.name = metrics::visibleName(c->name);
        std::optional<QString> user = userOf(c->pid);
        // Gone since its stat was read: skipped.
        if (!user)
            continue;
        process.user = std::move(*user);
        process.cpuPct = c->cpuPct;
        process.memoryBytes = c->memoryBytes;
        process.group = groupOf(c->pid);
        last.append(std::move(process));
    }
}

void TopProcesses::collect(metrics::Sample& sample, double nowSec, int cpus)
{
    if (most <= 0)
        return;
    if (cadence.due(nowSec)) {
        const bool first = !previousAt;
        read(nowSec, cpus);
        cadence.done(nowSec, first);
    }
    sample.topProcesses = last;
}

} // namespace collect
