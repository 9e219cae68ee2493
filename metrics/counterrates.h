#pragma once

#include <QHash>
#include <QString>

#include <optional>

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
    // The same for counter number `counter` (1 and up) of the thing called
    // name, kept apart from the keys above and from other numbers: no key
    // string is built, which on a host with hundreds of devices and
    // interfaces costs more than the rates themselves.
    std::optional<double> update(const QString& name, int counter, quint64 value, double nowSec,
                                 double scale);

    // Forgets every counter not updated since the previous prune.
    void prune();

    int size() const { return entries.size(); }

private:
    struct CounterEntry
    {
        quint64 value = 0;
        double timeSec = 0.0;
        bool touched = false;
    };
    struct Key
    {
        QString name;
        int counter = 0; // 0 for the string keys
        bool operator==(const Key& other) const
        {
            return counter == other.counter && name == other.name;
        }
    };
    friend size_t qHash(const Key& key, size_t seed) noexcept
    {
        return qHashMulti(seed, key.name, key.counter);
    }
    std::optional<double> updateEntry(const Key& key, quint64 value, double nowSec, double scale);

    QHash<Key, CounterEntry> entries;
};

// Busy percentage between two snapshots of total and idle ticks, 0 to 100;
// no value when the totals did not grow or idle went backwards.
std::optional<double> busyPercent(quint64 prevTotal, quint64 prevIdle, quint64 total, quint64 idle);

} // namespace metrics
