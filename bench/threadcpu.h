#pragma once

#include <QtGlobal>

#include <algorithm>
#include <ctime>
#include <vector>

// This thread's processor time, user and system, in nanoseconds: what the
// work itself costs, whatever else the machine runs meanwhile.
inline qint64 cpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The median of times in nanoseconds, in microseconds, divided by what one
// of them covers (two samples a round, say).
inline double medianUs(std::vector<qint64> nanoseconds, double perRound = 1.0)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    return double(nanoseconds[nanoseconds.size() / 2]) / 1000.0 / perRound;
}
