#pragma once

#include "metrics/countertotals.h"
#include "metrics/records.h"

#include <QString>

#include <array>

namespace metrics {

// A CPU's tick counters by mode, in CpuMode's order.
using CpuModeTicks = std::array<quint64, kCpuModes>;

// Fills in core.seconds for the first `modes` modes from their tick
// counters, kept rising in totals under name (the CPU's counter name) as
// `lower` says; the modes beyond stay empty.
void countCpuModes(CoreSample& core, const QString& name, const CpuModeTicks& ticks, int modes,
                   double ticksPerSecond, CounterTotals& totals, CounterTotals::Lower lower);

} // namespace metrics
