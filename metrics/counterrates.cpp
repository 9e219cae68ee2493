#include "metrics/counterrates.h"

namespace metrics {

std::optional<double> CounterRates::update(const QString& key, quint64 value, double nowSec,
                                           double scale)
{
    return updateEntry(Key{key, 0}, value, nowSec, scale);
}

std::optional<double> CounterRates::update(const QString& name, int counter, quint64 value,
                                           double nowSec, double scale)
{
    return updateEntry(Key{name, counter}, value, nowSec, scale);
}

std::optional<double> CounterRates::updateEntry(const Key& key, quint64 value, double nowSec,
                                                double scale)
{
    auto it = entries.find(key);
    const bool seenBefore = it != entries.end();
    if (!seenBefore)
        it = entries.insert(key, CounterEntry{});

    const CounterEntry previous = *it;
    *it = CounterEntry{value, nowSec, true};

    if (!seenBefore || value < previous.value)
        return std::nullopt;
    const double elapsed = nowSec - previous.timeSec;
    if (elapsed <= 0.0)
        return std::nullopt;
    return static_cast<double>(value - previous.value) * scale / elapsed;
}

void CounterRates::prune()
{
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->touched) {
            it->touched = false;
            ++it;
        } else {
            it = entries.erase(it);
        }
    }
}

std::optional<double> busyPercent(quint64 prevTotal, quint64 prevIdle, quint64 total, quint64 idle)
{
    if (total <= prevTotal || idle < prevIdle)
        return std::nullopt;
    const double dTotal = static_cast<double>(total - prevTotal);
    const double dIdle = static_cast<double>(idle - prevIdle);
    const double pct = (dTotal - dIdle) * 100.0 / dTotal;
    if (pct < 0.0)
        return 0.0;
    if (pct > 100.0)
        return 100.0;
    return pct;
}

} // namespace metrics
