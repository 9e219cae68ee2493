/*
 * Converts cpufreq readings to hertz and lists them as gauge families with one series a CPU. The
 * CPUs are first reduced to distinct numbers, then the same list is walked once for each of the
 * three readings.
 */
#include "metrics/node/cpufreq.h"

#include "metrics/cgroupfiles.h"

#include <QSet>

namespace metrics::node {

std::optional<double> parseKilohertz(QByteArrayView text)
{
    const std::optional<quint64> kilohertz = cgroup::parseValue(text);
    // The product is taken in double: 3400000 kHz gives 3400000000.0 Hz.
    return kilohertz ? std::optional<double>(double(*kilohertz) * 1000) : std::nullopt;
}

void addScalingFamilies(const QList<CpuScaling>& cpus, MetricFamilies& out)
{
    // Pointers into cpus, which stays unchanged for the whole call.
    QList<const CpuScaling*> once;
    QSet<int> seen;
    for (const CpuScaling& cpu : cpus)
        if (!seen.contains(cpu.cpu)) {
            seen.insert(cpu.cpu);
            once.append(&cpu);
        }
    static const QByteArray kCpu("cpu");
    // The member pointer picks the reading; a CPU without it has no series in that family but may
    // appear in the others.
    const auto add = [&](const char* stem, const char* help,
                         std::optional<double> CpuScaling::*value) {
        MetricFamily family{stem, help, MetricType::Gauge, {}};
        for (const CpuScaling* cpu : once)
            if (cpu->*value)
                family.add({{kCpu, QString::number(cpu->cpu)}}, *(cpu->*value));
        // A family without series would still stand in for the sample's clocks.
        if (!family.series.isEmpty())
            out.append(std::move(family));
    };
    add("cpu_scaling_frequency_hertz", "Current scaled CPU thread frequency in hertz.",
        &CpuScaling::current);
    add("cpu_scaling_frequency_min_hertz", "Minimum scaled CPU thread frequency in hertz.",
        &CpuScaling::min);
    add("cpu_scaling_frequency_max_hertz", "Maximum scaled CPU thread frequency in hertz.",
        &CpuScaling::max);
}

} // namespace metrics::node
