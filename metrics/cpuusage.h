#pragma once

#include <QList>
#include <QtGlobal>

#include <optional>

namespace metrics {

// One CPU's tick counts, or their sum over all CPUs: all of its ticks and
// those it spent idle.
struct CpuTicks
{
    quint64 total = 0;
    quint64 idle = 0;
};

// How busy the CPUs were between one reading of their ticks and the one
// before.
class CpuUsage
{
public:
    // A reading: the sum over all CPUs where there is one, and each CPU's by
    // its number, empty for a CPU that has none (offline). It replaces the
    // reading before it whole, so a CPU missing from it starts again without
    // a value when it comes back. A reading that failed is simply not taken:
    // the last good one stays to compare with.
    void take(std::optional<CpuTicks> total, QList<std::optional<CpuTicks>> cores);

    // Busy percentages, 0 to 100, of the latest reading against the one
    // before; none where either has no ticks or where they went backwards
    // (see busyPercent()).
    std::optional<double> totalPct() const;
    std::optional<double> corePct(int cpu) const;

private:
    std::optional<CpuTicks> previousTotal;
    std::optional<CpuTicks> latestTotal;
    QList<std::optional<CpuTicks>> previousCores; // by CPU number
    QList<std::optional<CpuTicks>> latestCores;
};

} // namespace metrics
