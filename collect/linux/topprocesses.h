#pragma once

#include "collect/linux/filereader.h"
#include "collect/linux/slowreads.h"
#include "metrics/records.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace collect {

// The processes using most CPU and those using most memory, from one pass
// over every /proc/<pid>/stat every few seconds (the user and the control
// group only of those kept); the samples in between repeat them.
class TopProcesses
{
public:
    explicit TopProcesses(FileReader& files);

    // How many are listed at most; 0 for none.
    void setMost(int most);

    // Fills sample.topProcesses; cpus is the machine's number of logical CPUs.
    void collect(metrics::Sample& sample, double nowSec, int cpus);

private:
    struct Seen
    {
        quint64 startTicks = 0;
        quint64 ticks = 0;
    };
    void read(double nowSec, int cpus);
    std::optional<QString> userOf(qint64 pid);
    QString groupOf(qint64 pid);

    FileReader& files;
    int most = 0; // none until asked
    QHash<qint64, Seen> previous;
    std::optional<double> previousAt;
    SlowReads cadence;
    QList<metrics::ProcessSample> last;
    QHash<uint, QString> users; // from etc/passwd below the root
    bool usersRead = false;
    double ticksPerSecond = 100.0;
    quint64 pageSize = 4096;
};

} // namespace collect
