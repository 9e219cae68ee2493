/*
 * Holds the last two tick readings and works out percentages from the pair on demand, through
 * busyPercent(); until take() has run twice there is nothing to compare.
 */
#include "metrics/cpuusage.h"

#include "metrics/counterrates.h"

namespace metrics {

namespace {

std::optional<double> busyBetween(const std::optional<CpuTicks>& before,
                                  const std::optional<CpuTicks>& after)
{
    if (!before || !after)
        return std::nullopt;
    return busyPercent(before->total, before->idle, after->total, after->idle);
}

} // namespace

void CpuUsage::take(std::optional<CpuTicks> total, QList<std::optional<CpuTicks>> cores)
{
    // The shift comes before the store, or both sides would hold the new reading.
    previousTotal = latestTotal;
    latestTotal = total;
    previousCores = std::move(latestCores);
    latestCores = std::move(cores);
}

std::optional<double> CpuUsage::totalPct() const
{
    return busyBetween(previousTotal, latestTotal);
}

std::optional<double> CpuUsage::corePct(int cpu) const
{
    // The two lists may differ in length, so the number must be within both.
    if (cpu < 0 || cpu >= previousCores.size() || cpu >= latestCores.size())
        return std::nullopt;
    return busyBetween(previousCores.at(cpu), latestCores.at(cpu));
}

} // namespace metrics
