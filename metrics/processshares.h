#pragma once

#include <QHash>
#include <QtGlobal>

#include <optional>

namespace metrics {

// Each process's share of the whole machine's CPU time between two passes
// over the process list. A pid is the same process only while its start
// time stays the same, since the system hands out a freed pid again.
class ProcessShares
{
public:
    // A process's CPU time is counted in units, unitsPerSecond of them a second.
    explicit ProcessShares(double unitsPerSecond);

    // Starts a pass at nowSec on the collector's clock, on a machine of cpus
    // logical CPUs.
    void begin(double nowSec, int cpus);
    // The share 0..100 of a process read in this pass since the last; none
    // on its first reading, for a reused pid, and when the clock or its CPU
    // time went back.
    std::optional<double> take(qint64 pid, quint64 started, quint64 cpuTime);
    // Ends the pass: what it took is what the next compares with.
    void end();
    // Whether an earlier pass was ended; before that no process has a share.
    bool hasPrevious() const { return previousAt.has_value(); }
    // Forgets the passes so far: the next is again the first.
    void forget()
    {
        previous.clear();
        previousAt.reset();
    }

private:
    struct Seen
    {
        quint64 started = 0;
        quint64 cpuTime = 0;
    };

    double unitsPerSecond;
    QHash<qint64, Seen> previous;
    QHash<qint64, Seen> seen; // this pass
    std::optional<double> previousAt;
    double passAt = 0.0;
    double elapsedSec = 0.0;
    int cpus = 0;
};

} // namespace metrics
