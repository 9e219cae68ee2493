/*
 * Turns one CPU's tick readings into seconds per mode, passing each through the carried totals
 * before dividing by the tick rate.
 */
#include "metrics/cpumodetotals.h"

#include "metrics/counterkeys.h"

namespace metrics {

void countCpuModes(CoreSample& core, const QString& name, const CpuModeTicks& ticks, int modes,
                   double ticksPerSecond, CounterTotals& totals, CounterTotals::Lower lower)
{
    // A `modes` above kCpuModes is cut off here, keeping the index inside both arrays.
    for (int mode = 0; mode < modes && mode < kCpuModes; ++mode)
        core.seconds[size_t(mode)] =
            double(totals.carry(name, cpuModeKey(CpuMode(mode)), ticks[size_t(mode)], lower)) /
            ticksPerSecond;
}

} // namespace metrics
