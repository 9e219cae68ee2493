/*
 * Turns growing counters into rates per second by keeping the last value and time of each. Both
 * update() overloads find or create an entry and leave the arithmetic to updateEntry(), which also
 * marks it as touched. prune() drops the entries not updated since the prune before it and clears
 * the marks for the next round. busyPercent() uses none of this state.
 */
#include "metrics/counterrates.h"

namespace metrics {

std::optional<double> CounterRates::update(const QString& key, quint64 value, double nowSec,
                                           double scale)
{
    auto it = keyed.find(key);
    const bool seenBefore = it != keyed.end();
    if (!seenBefore)
        it = keyed.insert(key, CounterEntry{});
    return updateEntry(*it, seenBefore, value, nowSec, scale);
}

std::optional<double> CounterRates::update(const QString& name, CounterKey counter, quint64 value,
                                           double nowSec, double scale)
{
    // Successive counters of one name skip the lookup. An insertion may move the table's values,
    // so `last` is set again right after it, and prune() resets it before erasing.
    if (!last || lastName != name) {
        auto it = numbered.find(name);
        if (it == numbered.end())
            it = numbered.insert(name, Numbered{});
        last = &*it;
        lastName = name;
    }
    for (auto& [number, entry] : last->counters) {
        if (number == counter)
            return updateEntry(entry, true, value, nowSec, scale);
    }
    last->counters.append({counter, CounterEntry{}});
    ++numberedCount;
    return updateEntry(last->counters.back().second, false, value, nowSec, scale);
}

std::optional<double> CounterRates::updateEntry(CounterEntry& entry, bool seenBefore, quint64 value,
                                                double nowSec, double scale)
{
    // The new reading replaces the old even when no rate results, so a counter that went back
    // starts afresh from here.
    const CounterEntry previous = entry;
    entry = CounterEntry{value, nowSec, true};

    if (!seenBefore || value < previous.value)
        return std::nullopt;
    const double elapsed = nowSec - previous.timeSec;
    if (elapsed <= 0.0)
        return std::nullopt;
    // From 1000 to 3000 in 2 s at a scale of 1 gives 1000.0.
    return static_cast<double>(value - previous.value) * scale / elapsed;
}

void CounterRates::prune()
{
    last = nullptr;
    lastName.clear();
    // Erasing from a QHash may move an entry the loop has passed to where it
    // comes again, so the erasing passes only test, and the marks are
    // cleared in passes that erase nothing.
    keyed.removeIf([](QHash<QString, CounterEntry>::iterator it) { return !it->touched; });
    for (CounterEntry& entry : keyed)
        entry.touched = false;
    numberedCount = 0;
    for (Numbered& device : numbered) {
        device.counters.removeIf(
            [](const std::pair<int, CounterEntry>& c) { return !c.second.touched; });
        for (auto& c : device.counters)
            c.second.touched = false;
        numberedCount += int(device.counters.size());
    }
    numbered.removeIf([](QHash<QString, Numbered>::iterator it) { return it->counters.isEmpty(); });
}

std::optional<double> busyPercent(quint64 prevTotal, quint64 prevIdle, quint64 total, quint64 idle)
{
    // These tests keep the unsigned subtractions from wrapping and the divisor above zero. 200
    // more ticks with 50 of them idle give 75.0.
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
