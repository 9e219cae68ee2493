#pragma once

#include "collect/linux/filereader.h"
#include "collect/linux/processstatfiles.h"
#include "collect/slowreads.h"
#include "metrics/busiestprocesses.h"
#include "metrics/processshares.h"
#include "metrics/records.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace collect {

class DirectoryFiles;

// The processes using most CPU and those using most memory, from one pass
// over every /proc/<pid>/stat every few seconds (the user and the control
// group only of those kept); the samples in between repeat them.
class TopProcesses
{
public:
    explicit TopProcesses(FileReader& files);

    // How many are listed at most; 0 for none.
    void setMost(int most);
    // Whether they are wanted now; while not, none is read. Wanted again,
    // the list begins anew, so that its first shares cover the time
    // between the next two samples rather than the time nobody asked.
    void setWanted(bool wanted);

    // Holds at most this many stat files open; returns how many it may hold.
    qsizetype limitHeldFiles(qsizetype files) { return stats.setLimit(files); }
    // The stat files it would hold for the processes there are now.
    qsizetype filesWanted() const;
    // How many files it holds open now.
    qsizetype heldFiles() const { return stats.held(); }

    // Fills sample.topProcesses; cpus is the machine's number of logical
    // CPUs. Returns how many processes a pass listed, when it read one.
    std::optional<qsizetype> collect(metrics::Sample& sample, double nowSec, int cpus);

private:
    // Returns how many processes it listed.
    qsizetype read(double nowSec, int cpus);
    std::optional<QString> userOf(qint64 pid);
    QString groupOf(DirectoryFiles& proc, qint64 pid);

    FileReader& files;
    int most = 0; // none until asked
    bool wanted = true;
    metrics::ProcessShares shares; // in clock ticks
    ProcessStatFiles stats;
    // Kept for their room from pass to pass.
    std::vector<qint64> pids;
    std::vector<metrics::ProcessLoad> loads;
    std::vector<QByteArray> names;
    SlowReads cadence;
    QList<metrics::ProcessSample> last;
    QHash<uint, QString> users; // from etc/passwd below the root
    bool usersRead = false;
    quint64 pageSize = 4096;
};

} // namespace collect
