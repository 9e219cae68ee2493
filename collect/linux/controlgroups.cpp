#include "collect/linux/controlgroups.h"

#include "collect/linux/mountinfo.h"
#include "metrics/cgroupfiles.h"

#include <QDebug>
#include <QFile>

#include <algorithm>

#include <dirent.h>

namespace collect {

namespace {

// The files read of each group, by their place in its run of slots.
enum GroupFile : int
{
    kControllers = 0,
    kCpuStat,
    kCpuPressure,
    kMemoryCurrent,
    kMemoryMax,
    kMemoryStat,
    kMemoryPressure,
    kIoStat,
    kIoPressure,
    kPidsCurrent,
    kFileCount
};
static_assert(kFileCount == ControlGroups::kFilesPerGroup);

constexpr const char16_t* kFileNames[kFileCount] = {
    u"cgroup.controllers", u"cpu.stat",        u"cpu.pressure", u"memory.current", u"memory.max",
    u"memory.stat",        u"memory.pressure", u"io.stat",      u"io.pressure",    u"pids.current",
};

std::optional<double> seconds(std::optional<quint64> usec)
{
    return usec ? std::optional<double>(double(*usec) / 1e6) : std::nullopt;
}

std::optional<double> rate(std::optional<quint64> now, std::optional<quint64> before,
                           double elapsed)
{
    if (!now || !before || *now < *before || elapsed <= 0)
        return std::nullopt;
    return double(*now - *before) / elapsed;
}

} // namespace

ControlGroups::ControlGroups(FileReader& files, QString mountTable)
    : files(files), mountTable(std::move(mountTable))
{
}

ControlGroups::~ControlGroups() = default;

void ControlGroups::setDepth(int groupsDepth)
{
    depth = std::max(0, groupsDepth);
}

qsizetype ControlGroups::limitHeldFiles(qsizetype limit)
{
    heldLimit = std::clamp<qsizetype>(limit, 0, kMostHeld);
    return held ? held->setLimit(heldLimit) : heldLimit;
}

qsizetype ControlGroups::filesWanted()
{
    if (depth <= 0)
        return 0;
    if (!located)
        locate();
    if (base.isEmpty())
        return 0;
    QStringList names;
    list(QString(), depth, names);
    // Room for a few more to come.
    return (names.size() + 16) * kFilesPerGroup;
}

void ControlGroups::locate()
{
    located = true;
    for (const MountEntry& mount : parseMountInfo(files.readBytes(mountTable))) {
        if (mount.fsType != "cgroup2")
            continue;
        QString point = QFile::decodeName(mount.mountPath);
        while (point.startsWith(u'/'))
            point.remove(0, 1);
        base = point;
        break;
    }
    if (base.isEmpty() && !files.read(u"sys/fs/cgroup/cgroup.controllers").isEmpty())
        base = QStringLiteral("sys/fs/cgroup");
    if (base.isEmpty()) {
        qInfo().noquote() << "No control groups v2 hierarchy is mounted: no groups are listed";
        return;
    }
    held = std::make_unique<HeldFiles>(files, base, kMostHeld);
    held->setLimit(heldLimit);
}

void ControlGroups::list(const QString& relative, int levelsLeft, QStringList& into) const
{
    if (levelsLeft <= 0)
        return;
    const QString dir = relative.isEmpty() ? base : base + u'/' + relative;
    DIR* directory = ::opendir(QFile::encodeName(files.absolutePath(dir)).constData());
    if (!directory)
        return;
    QStringList children;
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_type != DT_DIR || entry->d_name[0] == '.')
            continue;
        children.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(directory);
    for (const QString& child : std::as_const(children)) {
        const QString name = relative.isEmpty() ? child : relative + u'/' + child;
        into.append(name);
        list(name, levelsLeft - 1, into);
    }
}

metrics::GroupSample ControlGroups::readGroup(const QString& name, qsizetype firstSlot)
{
    metrics::GroupSample group;
    group.name = name;
    const metrics::cgroup::Identity identity = metrics::cgroup::identify(name);
    group.kind = identity.kind;
    group.runtime = identity.runtime;
    group.containerId = identity.containerId;

    QString path;
    const auto bytes = [&](int file) {
        path = name + u'/' + QString::fromUtf16(kFileNames[file]);
        return held->readBytes(firstSlot + file, path);
    };
    const QByteArray controllers = bytes(kControllers).toByteArray();
    const bool memory = metrics::cgroup::hasController(controllers, "memory");

    const metrics::cgroup::CpuStat cpu = metrics::cgroup::parseCpuStat(bytes(kCpuStat));
    group.cpuSeconds = seconds(cpu.usageUsec);
    group.userSeconds = seconds(cpu.userUsec);
    group.systemSeconds = seconds(cpu.systemUsec);
    group.throttledPeriods = cpu.throttledPeriods;
    group.throttledSeconds = seconds(cpu.throttledUsec);

    const metrics::cgroup::Pressure cpuPressure =
        metrics::cgroup::parsePressure(bytes(kCpuPressure));
    group.pressure.cpuWaitingS = seconds(cpuPressure.someUsec);
    group.pressure.cpuStalledS = seconds(cpuPressure.fullUsec);
    const metrics::cgroup::Pressure memoryPressure =
        metrics::cgroup::parsePressure(bytes(kMemoryPressure));
    group.pressure.memoryWaitingS = seconds(memoryPressure.someUsec);
    group.pressure.memoryStalledS = seconds(memoryPressure.fullUsec);
    const metrics::cgroup::Pressure ioPressure = metrics::cgroup::parsePressure(bytes(kIoPressure));
    group.pressure.ioWaitingS = seconds(ioPressure.someUsec);
    group.pressure.ioStalledS = seconds(ioPressure.fullUsec);

    if (memory) {
        group.memoryBytes = metrics::cgroup::parseValue(bytes(kMemoryCurrent));
        group.memoryMaxBytes = metrics::cgroup::parseValue(bytes(kMemoryMax));
        const metrics::cgroup::MemoryStat stat =
            metrics::cgroup::parseMemoryStat(bytes(kMemoryStat));
        group.memoryAnonBytes = stat.anonBytes;
        group.memoryFileBytes = stat.fileBytes;
    }
    if (metrics::cgroup::hasController(controllers, "io")) {
        // A group that has done no I/O yet has an empty io.stat.
        const metrics::cgroup::IoStat io =
            metrics::cgroup::parseIoStat(bytes(kIoStat)).value_or(metrics::cgroup::IoStat{});
        group.readBytes = io.readBytes;
        group.writtenBytes = io.writtenBytes;
        group.readOps = io.readOps;
        group.writeOps = io.writeOps;
    }
    if (metrics::cgroup::hasController(controllers, "pids"))
        group.processes = metrics::cgroup::parseValue(bytes(kPidsCurrent));
    return group;
}

void ControlGroups::read(double nowSec, int cpus)
{
    QStringList names;
    list(QString(), depth, names);
    std::sort(names.begin(), names.end());

    QHash<QString, Counters> counters;
    counters.reserve(names.size());
    const double elapsed = previousAt ? nowSec - *previousAt : 0.0;
    last.clear();
    last.reserve(names.size());
    qsizetype slot = 0;
    for (const QString& name : std::as_const(names)) {
        metrics::GroupSample group = readGroup(name, slot);
        slot += kFilesPerGroup;
        // Gone between the listing and the read: no cpu.stat, which every group has.
        if (!group.cpuSeconds)
            continue;
        Counters now;
        now.usageUsec = quint64(*group.cpuSeconds * 1e6 + 0.5);
        now.readBytes = group.readBytes;
        now.writtenBytes = group.writtenBytes;
        const auto before = previous.constFind(name);
        if (before != previous.constEnd() && cpus > 0) {
            if (const std::optional<double> usecPerS =
                    rate(now.usageUsec, before->usageUsec, elapsed))
                group.cpuPct = std::min(100.0, *usecPerS / 1e6 / cpus * 100.0);
            group.readBytesPerS = rate(now.readBytes, before->readBytes, elapsed);
            group.writeBytesPerS = rate(now.writtenBytes, before->writtenBytes, elapsed);
        }
        counters.insert(name, now);
        last.append(std::move(group));
    }
    held->finish(slot);
    previous = std::move(counters);
    previousAt = nowSec;
}

void ControlGroups::collect(metrics::Sample& sample, double nowSec, int cpus)
{
    if (depth <= 0)
        return;
    if (!located)
        locate();
    if (base.isEmpty())
        return;
    if (cadence.due(nowSec)) {
        const bool first = !previousAt;
        read(nowSec, cpus);
        cadence.done(nowSec, first);
    }
    sample.groups = last;
}

} // namespace collect
