#pragma once

#include "collect/macos/darwin.h"
#include "collect/slowreads.h"
#include "metrics/processshares.h"
#include "metrics/records.h"

#include <QHash>
#include <QList>
#include <QString>

#include <vector>

namespace collect {

// The processes of a Mac using most CPU and those using most memory, from
// one pass over every process's task information every few seconds (the
// user only of those kept); the samples in between repeat them. A process
// that cannot be asked (gone, or another user's to an agent that is not
// root) is left out.
class MacProcesses
{
public:
    MacProcesses();

    // How many are listed at most; 0 for none.
    void setMost(int most);

    // Fills sample.topProcesses; cpus is the machine's number of logical CPUs.
    void collect(metrics::Sample& sample, double nowSec, int cpus);

private:
    void read(double nowSec, int cpus);
    std::vector<darwin::pid_t> listPids();
    QString userOf(darwin::uid_t uid);

    int most = 0;                  // none until asked
    metrics::ProcessShares shares; // in mach absolute time units
    SlowReads cadence;
    QList<metrics::ProcessSample> last;
    QHash<darwin::uid_t, QString> users; // asked once a pass
    std::vector<char> userBuffer;
};

} // namespace collect
