#pragma once

#include "metrics/metricfamily.h"
#include "metrics/records.h"

#include <QStringView>

#include <optional>

// /proc/loadavg: "0.13 0.61 4.61 7/282 15058".
namespace metrics::node {

struct LoadAvg
{
    // The 1-, 5- and 15-minute averages, when the first three fields are
    // finite numbers.
    std::optional<LoadAverages> loads;
    // The total of the fourth field: every scheduling entity (thread) the
    // kernel has, in all PID namespaces.
    std::optional<quint64> tasks;
};

LoadAvg parseLoadAvg(QStringView text);

// load1, load5 and load15.
void addLoadFamilies(const LoadAvg& load, MetricFamilies& out);

} // namespace metrics::node
