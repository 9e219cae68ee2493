#pragma once

#include "metrics/counterrates.h"
#include "metrics/countertotals.h"
#include "metrics/records.h"

#include <optional>

namespace metrics {

// An interface's counters as its system keeps them; one the system does
// not report is empty.
struct NetCounters
{
    quint64 rxBytes = 0;
    quint64 rxPackets = 0;
    quint64 rxErrs = 0;
    std::optional<quint64> rxDrop = {};
    quint64 txBytes = 0;
    quint64 txPackets = 0;
    std::optional<quint64> txErrs = {};
    std::optional<quint64> txDrop = {};
};

// Fills in net's rates and totals from this reading of its counters, kept
// under net.name and the numbers of metrics/counterkeys.h. The totals are
// carried past 32-bit wraps: drivers that keep 32-bit counters wrap them
// within minutes. A counter that is empty leaves its total empty.
void countNetwork(NetSample& net, const NetCounters& counters, double nowSec, CounterRates& rates,
                  CounterTotals& totals);

} // namespace metrics
