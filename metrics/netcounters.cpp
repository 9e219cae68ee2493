/*
 * Turns one reading of an interface's counters into rates per second and running totals on its
 * sample. The history behind both sits in the caller's rates and totals, under the interface's
 * name, so net.name must be set before the call and the same two objects passed at each reading.
 */
#include "metrics/netcounters.h"

#include "metrics/counterkeys.h"

namespace metrics {

void countNetwork(NetSample& net, const NetCounters& counters, double nowSec, CounterRates& rates,
                  CounterTotals& totals)
{
    net.rxBytesPerS = rates.update(net.name, kNetReceivedRate, counters.rxBytes, nowSec, 1.0);
    net.txBytesPerS = rates.update(net.name, kNetSentRate, counters.txBytes, nowSec, 1.0);
    const auto total = [&](CounterKey counter, quint64 reading) {
        return totals.carry(net.name, counter, reading, CounterTotals::Lower::WrapOrReset);
    };
    net.rxBytesTotal = total(kNetRxBytesTotal, counters.rxBytes);
    net.rxPacketsTotal = total(kNetRxPacketsTotal, counters.rxPackets);
    net.rxErrsTotal = total(kNetRxErrsTotal, counters.rxErrs);
    // Tested first, so that a missing counter is not carried as a reading of 0.
    if (counters.rxDrop)
        net.rxDropTotal = total(kNetRxDropTotal, *counters.rxDrop);
    net.txBytesTotal = total(kNetTxBytesTotal, counters.txBytes);
    net.txPacketsTotal = total(kNetTxPacketsTotal, counters.txPackets);
    if (counters.txErrs)
        net.txErrsTotal = total(kNetTxErrsTotal, *counters.txErrs);
    if (counters.txDrop)
        net.txDropTotal = total(kNetTxDropTotal, *counters.txDrop);
}

} // namespace metrics
