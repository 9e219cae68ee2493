#pragma once

#include <QtGlobal>

#include <cstddef>
#include <optional>
#include <vector>

namespace metrics {

// What the choice of the busiest processes looks at.
struct ProcessLoad
{
    qint64 pid = 0;
    std::optional<double> cpuPct; // none before its second reading
    quint64 memoryBytes = 0;      // resident
};

// The busiest `most` of `all`: the first by CPU and the first by memory,
// taken in turn, each process once, then ordered by CPU (those without a
// share last); ties go to the lower pid. Only those with a share count as
// busy by CPU, so that before any share the choice is by memory alone. The
// positions in `all`.
std::vector<std::size_t> busiestProcesses(const std::vector<ProcessLoad>& all, int most);

} // namespace metrics
