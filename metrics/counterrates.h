#pragma once

#include "metrics/counterkeys.h"

#include <QHash>
#include <QString>
#include <QVarLengthArray>

#include <optional>
#include <utility>

namespace metrics {

// Turns ever-growing counters into per-second rates, keyed by counter name
// ("disk/NAME/read", "net/NAME/rx", ...). Counters that stop being reported
// are forgotten by prune(), so one that comes back starts without a rate.
class CounterRates
{
public:
    // Records the reading and returns the rate since the previous reading of
    // the same key; no value on first sight, after a reset (value went down)
    // or when no time has passed.
    std::optional<double> update(const QString& key, quint64 value, double nowSec, double scale);
    // The same for counter `counter` of the thing called name, kept apart
    // from the keys above and from its other counters: no key string is
    // built, which on a host with hundreds of devices and interfaces costs
    // more than the rates themselves.
    std::optional<double> update(const QString& name, CounterKey counter, quint64 value,
                                 double nowSec, double scale);

    // Forgets every counter not updated since the previous prune.
    void prune();

    int size() const { return int(keyed.size()) + numberedCount; }

    CounterRates() = default;
    // Not copied: `last` points into this object's own table.
    CounterRates(const CounterRates&) = delete;
    CounterRates& operator=(const CounterRates&) = delete;

private:
    struct CounterEntry
    {
        quint64 value = 0;
        double timeSec = 0.0;
        bool touched = false;
    };
    // The numbered counters of one name; a device has two or three.
    struct Numbered
    {
        QVarLengthArray<std::pair<CounterKey, CounterEntry>, 4> counters;
    };
    static std::optional<double> updateEntry(CounterEntry& entry, bool seenBefore, quint64 value,
                                             double nowSec, double scale);

    QHash<QString, CounterEntry> keyed;
    QHash<QString, Numbered> numbered;
    int numberedCount = 0;
    // The name last looked up among the numbered and its counters, so that
    // the counters of one device, updated one after another, cost one
    // lookup. Valid until the next insert or prune, which set or clear it.
    QString lastName;
    Numbered* last = nullptr;
};

// Busy percentage between two snapshots of total and idle ticks, 0 to 100;
// no value when the totals did not grow or idle went backwards.
std::optional<double> busyPercent(quint64 prevTotal, quint64 prevIdle, quint64 total, quint64 idle);

} // namespace metrics
