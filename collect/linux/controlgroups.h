#pragma once

#include "collect/linux/filereader.h"
#include "collect/linux/heldfiles.h"
#include "collect/slowreads.h"
#include "metrics/records.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace collect {

class DirectoryFiles;
struct GroupListing;

// The control groups of the unified hierarchy (cgroup2), down to a depth:
// systemd's slices, services and scopes, containers and Kubernetes pods,
// each with its own CPU, memory, I/O, pressure and task figures. The
// hierarchy is found in the mount table (proc/self/mountinfo, or PID 1's
// below a host root), wherever cgroup2 is mounted. The groups' figures move
// slowly next to the machine's: they are read every few seconds, from files
// held open, and repeated in between; the rates are taken over that time.
class ControlGroups
{
public:
    // mountTable: "proc/self/mountinfo", or "proc/1/mountinfo" for a host.
    ControlGroups(FileReader& files, QString mountTable);
    ~ControlGroups();

    // Where the hierarchy's mount is looked for, before the first sample.
    void setMountTable(QString table) { mountTable = std::move(table); }
    // How deep groups are listed: 1 for the top level's, 0 for none.
    void setDepth(int depth);
    // Holds at most this many files open; returns how many it may hold.
    qsizetype limitHeldFiles(qsizetype files);
    // The files it would hold for the groups there are (found now, before
    // the first sample).
    qsizetype filesWanted();

    // Fills sample.groups; cpus is the machine's number of logical CPUs.
    void collect(metrics::Sample& sample, double nowSec, int cpus);

    // The hierarchy's directory below the reader's root; empty when none.
    const QString& hierarchy() const { return base; }

    static constexpr qsizetype kMostHeld = 4096;
    // The files read of each group, at most: a held slot for each it has.
    static constexpr int kFilesPerGroup = 10;

private:
    struct Counters
    {
        quint64 usageUsec = 0;
        std::optional<quint64> readBytes, writtenBytes;
    };
    // One read of every group.
    struct Pass
    {
        QHash<QString, Counters> counters;
        double elapsed = 0.0;
        int cpus = 0;
        qsizetype slot = 0; // the next group's first
    };

    void locate();
    // A group's path below the hierarchy, as the system's bytes.
    static QByteArray groupPath(const QByteArray& parent, const QByteArray& child);
    // Counts the held slots the groups below dir would take.
    void list(const DirectoryFiles& dir, const QByteArray& relative, int levelsLeft,
              qsizetype& wanted) const;
    void read(double nowSec, int cpus);
    // Reads the groups below dir, down to levelsLeft levels.
    void walk(const DirectoryFiles& dir, const QByteArray& relative, int levelsLeft,
              const GroupListing& listing, Pass& pass);
    metrics::GroupSample readGroup(const QByteArray& path, DirectoryFiles& dir,
                                   const GroupListing& listing, qsizetype firstSlot);
    // Keeps a group read, with its rates.
    void take(metrics::GroupSample group, Pass& pass);

    FileReader& files;
    QString mountTable;
    QString base; // "sys/fs/cgroup", below the root
    bool located = false;
    std::unique_ptr<HeldFiles> held;
    qsizetype heldLimit = 0;
    int depth = 0; // none until asked
    QHash<QString, Counters> previous;
    std::optional<double> previousAt;
    SlowReads cadence;
    QList<metrics::GroupSample> last;
};

} // namespace collect
