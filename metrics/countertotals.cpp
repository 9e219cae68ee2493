#include "metrics/countertotals.h"

namespace metrics {

namespace {

constexpr quint64 kTwoTo32 = quint64(1) << 32;

quint64 next(quint64 previousReading, quint64 previousTotal, quint64 reading,
             CounterTotals::Lower lower)
{
    if (reading >= previousReading)
        return previousTotal + (reading - previousReading);
    if (lower == CounterTotals::Lower::Hold)
        return previousTotal;
    // Across 2^32 only when both readings fit 32 bits and the step across
    // is plausible for one interval; otherwise the counter started again.
    const quint64 wrappedStep = kTwoTo32 - previousReading + reading;
    if (previousReading < kTwoTo32 && wrappedStep < kTwoTo32 / 2)
        return previousTotal + wrappedStep;
    return reading;
}

} // namespace

quint64 CounterTotals::carry(const QString& name, CounterKey counter, quint64 reading, Lower lower)
{
    if (!last || lastName != name) {
        auto it = byName.find(name);
        if (it == byName.end())
            it = byName.insert(name, Entries{});
        last = &*it;
        lastName = name;
    }
    for (Entry& entry : *last) {
        if (entry.counter != counter)
            continue;
        // Held totals wait for the reading to pass them: the step counted is
        // from the highest reading seen, not from the lower one.
        const bool held = lower == Lower::Hold && reading < entry.reading;
        entry.total = next(entry.reading, entry.total, reading, lower);
        if (!held)
            entry.reading = reading;
        entry.touched = true;
        return entry.total;
    }
    last->append(Entry{counter, reading, reading, true});
    ++count;
    return reading;
}

void CounterTotals::prune()
{
    last = nullptr;
    lastName.clear();
    count = 0;
    for (Entries& entries : byName) {
        entries.removeIf([](const Entry& entry) { return !entry.touched; });
        for (Entry& entry : entries)
            entry.touched = false;
        count += int(entries.size());
    }
    byName.removeIf([](QHash<QString, Entries>::iterator it) { return it->isEmpty(); });
}

} // namespace metrics
