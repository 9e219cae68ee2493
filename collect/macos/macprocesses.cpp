/*
 * Finds the processes using most CPU or memory in two stages: a pass over the listed pids gathers
 * the figures, then user names are looked up just for those that are kept. When the cadence says a
 * pass is due, collect runs read, which fills the kept list; otherwise the sample gets the list as
 * it was. The share state outlives a pass, since it is fed running totals of CPU time, while the
 * user names are dropped at the next one.
 */
#include "collect/macos/macprocesses.h"

#include "collect/macos/processrules.h"
#include "metrics/busiestprocesses.h"

#include <algorithm>
#include <cerrno>

namespace collect {

namespace {

// A user entry's strings fit in this many bytes at first; more is asked for
// as the look-up says it needs.
constexpr std::size_t kFirstUserBuffer = 512;
// Doubling from 512 bytes reaches this size in eleven steps; an entry that still does not fit
// leaves the user shown by number.
constexpr std::size_t kMostUserBuffer = std::size_t(1) << 20;

double machUnitsPerSecond()
{
    darwin::mach_timebase_info_data_t base{};
    if (darwin::mach_timebase_info(&base) != darwin::kernSuccess)
        return 0.0;
    return mac::machUnitsPerSecond(base.numer, base.denom);
}

// The call returns the bytes it filled in, so anything but the whole structure counts as a failure
// and a partly filled one is not used.
template <typename Info> bool readInfo(darwin::pid_t pid, int flavor, Info& info)
{
    return darwin::proc_pidinfo(pid, flavor, 0, &info, int(sizeof info)) == int(sizeof info);
}

} // namespace

MacProcesses::MacProcesses() : shares(machUnitsPerSecond()) {}

void MacProcesses::setMost(int processes)
{
    most = std::max(0, processes);
}

std::vector<darwin::pid_t> MacProcesses::listPids()
{
    int expected = darwin::proc_listallpids(nullptr, 0);
    if (expected <= 0)
        return {};
    std::vector<darwin::pid_t> pids;
    // A full buffer may have left processes out: asked again with more room.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Room for processes started since the count.
        pids.resize(std::size_t(expected) + std::size_t(expected) / 8 + 16);
        // The size goes in as bytes but the answer is a count of pids. With 400 expected there is
        // room for 400 + 50 + 16 = 466.
        const int listed =
            darwin::proc_listallpids(pids.data(), int(pids.size() * sizeof(darwin::pid_t)));
        if (listed < 0)
            return {};
        const bool full = std::size_t(listed) >= pids.size();
        pids.resize(std::min(pids.size(), std::size_t(listed)));
        if (!full)
            break;
        // A full 466 makes 932 expected, so the next try has room for 1064. After the fourth try a
        // full list is kept as it is.
        expected = int(pids.size()) * 2;
    }
    return pids;
}

QString MacProcesses::userOf(darwin::uid_t uid)
{
    const auto known = users.constFind(uid);
    if (known != users.constEnd())
        return *known;
    // The number stands as the name when the look-up fails or finds no such user.
    QString name = QString::number(uid);
    if (userBuffer.empty())
        userBuffer.resize(kFirstUserBuffer);
    for (;;) {
        darwin::passwd entry{};
        darwin::passwd* found = nullptr;
        const int error =
            darwin::getpwuid_r(uid, &entry, userBuffer.data(), userBuffer.size(), &found);
        if (error == ERANGE && userBuffer.size() < kMostUserBuffer) {
            userBuffer.resize(userBuffer.size() * 2);
            continue;
        }
        if (error == 0 && found && found->pw_name)
            name = QString::fromUtf8(found->pw_name);
        break;
    }
    // A failed look-up is kept too, so one pass does not repeat it for another process of the same
    // user.
    users.insert(uid, name);
    return name;
}

void MacProcesses::read(double nowSec, int cpus)
{
    struct Read
    {
        QString name;
        darwin::uid_t uid = 0;
    };
    shares.begin(nowSec, cpus);
    std::vector<metrics::ProcessLoad> all;
    // Grows in step with all, skipped processes entering neither, so one index means the same
    // process in both.
    std::vector<Read> reads;
    for (const darwin::pid_t pid : listPids()) {
        darwin::proc_bsdinfo bsd{};
        darwin::proc_taskinfo task{};
        // Gone since the listing, or not ours to ask: skipped.
        if (!readInfo(pid, darwin::procPidTBsdInfo, bsd) ||
            !readInfo(pid, darwin::procPidTaskInfo, task))
            continue;
        metrics::ProcessLoad load;
        load.pid = pid;
        load.memoryBytes = task.pti_resident_size;
        load.cpuPct =
            shares.take(pid, mac::startedMicroseconds(bsd.pbi_start_tvsec, bsd.pbi_start_tvusec),
                        task.pti_total_user + task.pti_total_system);
        all.push_back(load);
        reads.push_back(
            {mac::processName(bsd.pbi_name, sizeof bsd.pbi_name, bsd.pbi_comm, sizeof bsd.pbi_comm),
             bsd.pbi_uid});
    }
    shares.end();

    // Emptied each pass, so a renamed account shows its new name and users no longer seen do not
    // pile up.
    users.clear();
    last.clear();
    for (const std::size_t i : metrics::busiestProcesses(all, most)) {
        metrics::ProcessSample process;
        process.pid = all[i].pid;
        // Moved out of reads, which relies on each index coming up once.
        process.name = std::move(reads[i].name);
        process.user = userOf(reads[i].uid);
        process.cpuPct = all[i].cpuPct;
        process.memoryBytes = all[i].memoryBytes;
        last.append(std::move(process));
    }
}

void MacProcesses::collect(metrics::Sample& sample, double nowSec, int cpus)
{
    // Nothing is asked of the system and the sample is left untouched.
    if (most <= 0)
        return;
    cadence.readWhenDue(nowSec, !shares.hasPrevious(), [&] { read(nowSec, cpus); });
    sample.topProcesses = last;
}

} // namespace collect
