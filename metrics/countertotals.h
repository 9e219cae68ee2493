#pragma once

#include "metrics/counterkeys.h"

#include <QHash>
#include <QString>
#include <QVarLengthArray>

#include <utility>

namespace metrics {

// Keeps the kernel's counters going up for as long as the thing they count
// is listed, keyed like CounterRates' numbered counters (a name and a
// CounterKey). A counter that stops being
// reported is forgotten by prune(), so one that comes back (a device added
// again) starts again from its own reading: a reset that Prometheus' rate()
// knows how to take.
class CounterTotals
{
public:
    // What to make of a reading lower than the one before.
    enum class Lower
    {
        // A counter that fits 32 bits and whose step across 2^32 is less
        // than half of that wrapped (some drivers keep 32-bit counters):
        // the total carries on past it. Anything else is the counter
        // starting again: the total does too, from the reading.
        WrapOrReset,
        // Counters that neither wrap nor start again while listed, but may
        // read a little lower now and then (a CPU's iowait ticks): the total
        // stays where it was until the reading passes it.
        Hold,
    };

    // The total for this reading of counter `counter` of `name`.
    quint64 carry(const QString& name, CounterKey counter, quint64 reading, Lower lower);

    // Forgets every counter not carried since the previous prune.
    void prune();

    int size() const { return count; }

    CounterTotals() = default;
    // Not copied: `last` points into this object's own table.
    CounterTotals(const CounterTotals&) = delete;
    CounterTotals& operator=(const CounterTotals&) = delete;

private:
    struct Entry
    {
        CounterKey counter = {};
        quint64 reading = 0; // the latest reading as the kernel gave it
        quint64 total = 0;   // what was last handed out
        bool touched = false;
    };
    using Entries = QVarLengthArray<Entry, 8>;

    QHash<QString, Entries> byName;
    int count = 0;
    // The name last looked up and its counters: the counters of one device
    // come one after another. Valid until the next insert or prune.
    QString lastName;
    Entries* last = nullptr;
};

} // namespace metrics
