/*
 * Ranks the positions of a process list twice, by CPU share and by memory, then merges the heads
 * of both rankings into one list. Positions are sorted instead of records, so the input stays as
 * it is.
 */
#include "metrics/busiestprocesses.h"

#include <algorithm>
#include <numeric>

namespace metrics {

std::vector<std::size_t> busiestProcesses(const std::vector<ProcessLoad>& all, int most)
{
    // A negative `most` counts as zero and one beyond the list as its size, which keeps `begin() +
    // cut` in range below.
    const std::size_t wanted = std::min(all.size(), std::size_t(std::max(0, most)));
    if (wanted == 0)
        return {};
    const auto cpuOf = [&all](std::size_t i) { return all[i].cpuPct.value_or(-1.0); };
    std::vector<std::size_t> byCpu(all.size());
    std::iota(byCpu.begin(), byCpu.end(), std::size_t(0));
    std::vector<std::size_t> byMemory = byCpu;
    const auto cut = std::ptrdiff_t(wanted);
    std::partial_sort(
        byCpu.begin(), byCpu.begin() + cut, byCpu.end(), [&](std::size_t a, std::size_t b) {
            return cpuOf(a) != cpuOf(b) ? cpuOf(a) > cpuOf(b) : all[a].pid < all[b].pid;
        });
    std::partial_sort(byMemory.begin(), byMemory.begin() + cut, byMemory.end(),
                      [&all](std::size_t a, std::size_t b) {
                          return all[a].memoryBytes != all[b].memoryBytes
                                     ? all[a].memoryBytes > all[b].memoryBytes
                                     : all[a].pid < all[b].pid;
                      });
    std::vector<std::size_t> kept;
    kept.reserve(wanted);
    const auto keep = [&](std::size_t c) {
        if (kept.size() < wanted && std::find(kept.begin(), kept.end(), c) == kept.end())
            kept.push_back(c);
    };
    // The memory ranking alone holds `wanted` distinct positions, so the loop fills the list even
    // when no process has a share. With three wanted, CPU order 4, 1, 2 and memory order 4, 7, 1
    // keep 4, 1, 7.
    for (std::size_t i = 0; i < wanted && kept.size() < wanted; ++i) {
        // One without a share yet is not among the busiest by CPU.
        if (all[byCpu[i]].cpuPct)
            keep(byCpu[i]);
        keep(byMemory[i]);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [&](std::size_t a, std::size_t b) { return cpuOf(a) > cpuOf(b); });
    return kept;
}

} // namespace metrics
