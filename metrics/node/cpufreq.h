#pragma once

#include "metrics/metricfamily.h"

#include <QByteArrayView>
#include <QList>

#include <optional>

// node_exporter's families of each CPU's cpufreq directory.
namespace metrics::node {

// A scaling_*_freq file (kHz) in hertz; none when it holds no number.
std::optional<double> parseKilohertz(QByteArrayView text);

// What a CPU's cpufreq files give, in hertz.
struct CpuScaling
{
    int cpu = 0;
    std::optional<double> current, min, max; // scaling_cur_freq, _min_, _max_
};

// cpu_scaling_frequency_hertz, _min_hertz and _max_hertz by CPU, in the
// order given; a CPU given twice counts once.
void addScalingFamilies(const QList<CpuScaling>& cpus, MetricFamilies& out);

} // namespace metrics::node
