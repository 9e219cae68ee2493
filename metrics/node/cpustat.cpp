/*
 * Turns the text of /proc/stat into metric families in one pass: the text is parsed once, the CPU
 * lines are reduced to distinct processors, and their ticks become seconds in two families
 * labelled by CPU and mode. The counts for the whole system follow as families of a single series.
 * Nothing is kept from one call to the next.
 */
#include "metrics/node/cpustat.h"

#include "metrics/procparsers.h"

#include <QSet>

namespace metrics::node {

namespace {

// Adds a family of one series without labels, or nothing at all when the text gave no value, so
// that an unread count is not shown as 0.
void addCount(MetricFamilies& out, const char* stem, const char* help, MetricType type,
              const std::optional<quint64>& value)
{
    if (value)
        addFamily(out, stem, help, type).add(double(*value));
}

} // namespace

void addStatFamilies(QByteArrayView text, double ticksPerSecond, MetricFamilies& out)
{
    // Must outlive cpus, whose pointers lead into stat.cpus.
    const proc::StatCounters stat = proc::parseStatCounters(text);

    // The processors' lines only, each once: a repeated number is no second CPU.
    QList<const proc::CpuTimes*> cpus;
    QSet<int> seen;
    for (const proc::CpuTimes& times : stat.cpus)
        if (times.cpuIndex >= 0 && !seen.contains(times.cpuIndex)) {
            seen.insert(times.cpuIndex);
            cpus.append(&times);
        }

    // A tick rate of zero or less cannot be divided by, so only the two families of seconds are
    // left out; the counts further down are still added.
    if (ticksPerSecond > 0) {
        // Made once: every series shares them.
        static const QByteArray kCpu("cpu"), kMode("mode");
        static const std::array<QString, kCpuModes> kModes = [] {
            std::array<QString, kCpuModes> names;
            // A name's place in the array is its mode's number, which lets the loops below use one
            // index for both the ticks and the label.
            for (int mode = 0; mode < kCpuModes; ++mode)
                names[size_t(mode)] = QString::fromLatin1(cpuModeName(CpuMode(mode)));
            return names;
        }();
        // Each family only with series: one without would still stand in
        // for the sample's seconds.
        MetricFamily seconds{
            "cpu_seconds_total", "Seconds the CPUs spent in each mode.", MetricType::Counter, {}};
        MetricFamily guest{"cpu_guest_seconds_total",
                           "Seconds the CPUs spent in guests (VMs) for each mode.",
                           MetricType::Counter,
                           {}};
        for (const proc::CpuTimes* times : cpus) {
            const QString cpu = QString::number(times->cpuIndex);
            // Only the modes counted for this line get a series; the others are absent rather than
            // 0. With 100 ticks per second, 250 ticks are written as 2.5.
            for (int mode = 0; mode < times->modeCount; ++mode)
                seconds.add({{kCpu, cpu}, {kMode, kModes[size_t(mode)]}},
                            double(times->modes[size_t(mode)]) / ticksPerSecond);
            // guest and guest_nice: the user and nice time run in guests.
            for (int mode = 0; mode < times->guestCount; ++mode)
                guest.add({{kCpu, cpu}, {kMode, kModes[size_t(mode)]}},
                          double(times->guest[size_t(mode)]) / ticksPerSecond);
        }
        // The families are built aside and moved out only now, seconds before guest, because
        // whether they have series is known only after the last CPU.
        for (MetricFamily* family : {&seconds, &guest})
            if (!family->series.isEmpty())
                out.append(std::move(*family));
    }

    addCount(out, "context_switches_total", "Total number of context switches.",
             MetricType::Counter, stat.contextSwitches);
    addCount(out, "intr_total", "Total number of interrupts serviced.", MetricType::Counter,
             stat.interrupts);
    addCount(out, "forks_total", "Total number of forks.", MetricType::Counter, stat.forks);
    addCount(out, "procs_running", "Number of processes in runnable state.", MetricType::Gauge,
             stat.procsRunning);
    addCount(out, "procs_blocked", "Number of processes blocked waiting for I/O to complete.",
             MetricType::Gauge, stat.procsBlocked);
    addCount(out, "boot_time_seconds", "Node boot time, in unixtime.", MetricType::Gauge,
             stat.bootTime);
}

} // namespace metrics::node
