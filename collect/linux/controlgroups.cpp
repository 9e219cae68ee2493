/*
 * Walks the cgroup2 tree depth first, parses each group's files into a sample, and turns its
 * growing counters into rates against the pass before. collect() finds the hierarchy once and runs
 * read() when the cadence says so; read() sends a Pass through walk(), readGroup() and take(),
 * then makes its counters the next pass's reference. A running slot number in the Pass ties files
 * to their places among the held ones, so the order of the walk matters. read() needs a found
 * hierarchy, since locate() creates the held files.
 */
#include "collect/linux/controlgroups.h"

#include "collect/linux/directoryfiles.h"
#include "collect/linux/mountinfo.h"
#include "metrics/cgroupfiles.h"
#include "metrics/visiblenames.h"

#include <QDebug>
#include <QFile>

#include <algorithm>
#include <array>
#include <cstring>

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

// A file of the group that its listing does not have.
constexpr unsigned char kNotListed = 0xFF;

constexpr const char* kFileNames[kFileCount] = {
    "cgroup.controllers", "cpu.stat",        "cpu.pressure", "memory.current", "memory.max",
    "memory.stat",        "memory.pressure", "io.stat",      "io.pressure",    "pids.current",
};

std::optional<double> seconds(std::optional<quint64> usec)
{
    return usec ? std::optional<double>(double(*usec) / 1e6) : std::nullopt;
}

// Growth per second: from 3000 to 5000 over 2 s is 1000. A counter that fell, as when a group was
// removed and made again under its name, gives none, since the unsigned difference would wrap to a
// huge number.
std::optional<double> rate(std::optional<quint64> now, std::optional<quint64> before,
                           double elapsed)
{
    if (!now || !before || *now < *before || elapsed <= 0)
        return std::nullopt;
    return double(*now - *before) / elapsed;
}

} // namespace

// One group's directory as its listing shows it: which of the files read
// it has, of what type, and the subdirectories (groups of their own). Each
// file it has takes a held slot, in their order: where a controller is off
// its files are not there, and take none.
struct GroupListing
{
    std::array<unsigned char, kFileCount> types;
    std::array<unsigned char, kFileCount> places; // its place among the group's slots
    int slotCount = 0;
    QList<QByteArray> children;
};

static GroupListing listingOf(const DirectoryFiles& dir)
{
    GroupListing listing;
    listing.types.fill(kNotListed);
    listing.places.fill(0);
    dir.forEachEntry([&](QByteArrayView name, unsigned char type) {
        if (name.startsWith('.'))
            return;
        if (type == DT_DIR) {
            listing.children.append(name.toByteArray());
            return;
        }
        for (int file = 0; file < kFileCount; ++file) {
            if (name == kFileNames[file]) {
                // Anything but a regular file is looked at again, and refused.
                listing.types[std::size_t(file)] = type == DT_REG ? DT_REG : DT_UNKNOWN;
                return;
            }
        }
    });
    // Directory order is not guaranteed, and slots are given out in walking order: sorting keeps a
    // group on the same slots from pass to pass while the tree is unchanged.
    std::sort(listing.children.begin(), listing.children.end());
    for (std::size_t file = 0; file < kFileCount; ++file) {
        // With only cgroup.controllers, cpu.stat and pids.current present, their places are 0, 1
        // and 2, and slotCount ends at 3.
        if (listing.types[file] != kNotListed)
            listing.places[file] = static_cast<unsigned char>(listing.slotCount++);
    }
    return listing;
}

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
    // Kept even before locate() has made the held files, which then get it. A limit of 5000
    // becomes 4096, a negative one 0.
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
    qsizetype wanted = 0;
    list(DirectoryFiles(files, base), QByteArray(), depth, wanted);
    // Room for a few more to come.
    return wanted + 16 * kFilesPerGroup;
}

void ControlGroups::locate()
{
    // Set before the search, so a machine without the hierarchy is searched once and not at every
    // sample; a mount table set later has no effect.
    located = true;
    for (const MountEntry& mount : parseMountInfo(files.readBytes(mountTable))) {
        if (mount.fsType != "cgroup2")
            continue;
        // Paths given to the reader are relative to its root: "/sys/fs/cgroup" becomes
        // "sys/fs/cgroup".
        QString point = QFile::decodeName(mount.mountPath);
        while (point.startsWith(u'/'))
            point.remove(0, 1);
        base = point;
        break;
    }
    // The mount table may be unreadable or lack the entry; a cgroup.controllers with text at the
    // usual place still shows a v2 hierarchy, as v1 has no such file.
    if (base.isEmpty() && !files.read(u"sys/fs/cgroup/cgroup.controllers").isEmpty())
        base = QStringLiteral("sys/fs/cgroup");
    if (base.isEmpty()) {
        qInfo().noquote() << "No control groups v2 hierarchy is mounted: no groups are listed";
        return;
    }
    held = std::make_unique<HeldFiles>(files, base, kMostHeld);
    held->setLimit(heldLimit);
}

// Follows the same depth rule as walk() and adds to wanted without resetting it. A group that has
// gone adds 0, because its listing is empty.
void ControlGroups::list(const DirectoryFiles& dir, const QByteArray& relative, int levelsLeft,
                         qsizetype& wanted) const
{
    if (levelsLeft <= 0)
        return;
    for (const QByteArray& child : listingOf(dir).children) {
        const DirectoryFiles group(dir, child);
        const GroupListing own = listingOf(group);
        wanted += own.slotCount;
        if (levelsLeft > 1)
            list(group, groupPath(relative, child), levelsLeft - 1, wanted);
    }
}

QByteArray ControlGroups::groupPath(const QByteArray& parent, const QByteArray& child)
{
    return parent.isEmpty() ? child : parent + '/' + child;
}

// Takes the listing from the caller, so one listing per pass serves both a directory's own files
// and its children. With 2 levels left, "a" and "a/b" are read but not "a/b/c".
void ControlGroups::walk(const DirectoryFiles& dir, const QByteArray& relative, int levelsLeft,
                         const GroupListing& listing, Pass& pass)
{
    if (levelsLeft <= 0)
        return;
    for (const QByteArray& child : listing.children) {
        DirectoryFiles group(dir, child);
        // Gone since the listing.
        if (!group.isOpen())
            continue;
        const QByteArray path = groupPath(relative, child);
        const GroupListing own = listingOf(group);
        take(readGroup(path, group, own, pass.slot), pass);
        // Moves on by the listed files even when take() drops the group, so later groups never
        // share its slots. After 7 files from slot 10, the next group starts at 17.
        pass.slot += own.slotCount;
        if (levelsLeft > 1)
            walk(group, path, levelsLeft - 1, own, pass);
    }
}

// Fills in what the files tell; take() adds the rates. A group's files are held all together or
// not at all: with 100 slots allowed, 7 files from slot 96 would end at 103, so they are read by
// name, as are those of the groups after it, whose slots start higher still.
metrics::GroupSample ControlGroups::readGroup(const QByteArray& path, DirectoryFiles& dir,
                                              const GroupListing& listing, qsizetype firstSlot)
{
    metrics::GroupSample group;
    // Spelled as a process's group is (systemd's escapes kept), so the two meet.
    group.name = metrics::literalName(path);
    const metrics::cgroup::Identity identity = metrics::cgroup::identify(group.name);
    group.kind = identity.kind;
    group.runtime = identity.runtime;
    group.containerId = identity.containerId;

    // The first groups' files are held open from pass to pass, as far as
    // the limit goes; the others are read by name from their directory.
    const bool held = firstSlot + listing.slotCount <= this->held->heldAtMost();
    QByteArray filePath;
    const auto bytes = [&](int file) -> QByteArrayView {
        const unsigned char type = listing.types[std::size_t(file)];
        if (type == kNotListed)
            return {};
        if (held) {
            filePath = path + '/' + kFileNames[file];
            return this->held->readBytes(firstSlot + listing.places[std::size_t(file)],
                                         QByteArrayView(filePath));
        }
        return dir.read(kFileNames[file], type, DirectoryFiles::Reads::ShortEnds);
    };
    // Copied because it is asked about again after further reads, and a read by name returns a
    // view of the reader's shared buffer.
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
    // A group without the io controller skips this, so it is not shown as one that has merely done
    // no I/O yet.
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

void ControlGroups::take(metrics::GroupSample group, Pass& pass)
{
    // Gone between the listing and the read: no cpu.stat, which every group has.
    if (!group.cpuSeconds)
        return;
    Counters now;
    // Back to whole microseconds: the cast cuts off fractions, so a half is added lest
    // 1234566.9999 become 1234566.
    now.usageUsec = quint64(*group.cpuSeconds * 1e6 + 0.5);
    now.readBytes = group.readBytes;
    now.writtenBytes = group.writtenBytes;
    const auto before = previous.constFind(group.name);
    if (before != previous.constEnd() && pass.cpus > 0) {
        // Share of the whole machine: 4000000 microseconds used over 2 s on 4 CPUs is 2 CPUs busy,
        // or 50. The cap absorbs small excesses, since counter and clock are not read at the same
        // instant.
        if (const std::optional<double> usecPerS =
                rate(now.usageUsec, before->usageUsec, pass.elapsed))
            group.cpuPct = std::min(100.0, *usecPerS / 1e6 / pass.cpus * 100.0);
        group.readBytesPerS = rate(now.readBytes, before->readBytes, pass.elapsed);
        group.writeBytesPerS = rate(now.writtenBytes, before->writtenBytes, pass.elapsed);
    }
    // Must come before the move below, which leaves group.name unusable.
    pass.counters.insert(group.name, now);
    last.append(std::move(group));
}

void ControlGroups::read(double nowSec, int cpus)
{
    Pass pass;
    pass.cpus = cpus;
    pass.elapsed = previousAt ? nowSec - *previousAt : 0.0;
    pass.counters.reserve(previous.size());
    last.clear();
    last.reserve(previous.size());
    const DirectoryFiles top(files, base);
    walk(top, QByteArray(), depth, listingOf(top), pass);
    // The walk gives "a", "a/b", "a-c", but '-' sorts before '/', so by name the list is "a",
    // "a-c", "a/b".
    std::sort(last.begin(), last.end(),
              [](const metrics::GroupSample& a, const metrics::GroupSample& b) {
                  return a.name < b.name;
              });
    held->finish(pass.slot);
    // Replaced as a whole, so groups that have gone drop out, and only now, because take()
    // compares against it during the walk.
    previous = std::move(pass.counters);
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
        // Asked before read(), which sets previousAt.
        const bool first = !previousAt;
        read(nowSec, cpus);
        cadence.done(nowSec, first);
    }
    sample.groups = last;
}

} // namespace collect
