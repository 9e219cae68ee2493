#pragma once

#include "metrics/metricfamily.h"
#include "metrics/records.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// The Prometheus text exposition (version 0.0.4) of the latest sample: names
// with a "vistrel_" prefix in base units (bytes, seconds, degrees Celsius,
// watts, ratios from 0 to 1), the agent's rates over its last interval as
// "_per_second" gauges beside the counters they come from as "_total", the
// host and build as info metrics, and the agent's own process as
// "process_". Labels are named as node_exporter names them. A reading
// without a value is left out.
namespace metrics::prometheus {

// The agent's own process, by the names Prometheus' client libraries give
// them; a figure the system does not tell is empty.
struct ProcessFigures
{
    std::optional<double> cpuSeconds; // user and system time together
    std::optional<quint64> residentBytes;
    std::optional<quint64> virtualBytes;
    std::optional<quint64> openFds;
    std::optional<quint64> maxFds;          // the soft limit
    std::optional<double> startTimeSeconds; // since 1970
};

// What the agent tells about itself.
struct AgentFigures
{
    int clients = 0;                             // WebSocket clients connected
    quint64 samples = 0;                         // ticks since the start
    QDateTime lastCollection;                    // when the latest sample was taken; invalid before
    std::optional<double> lastCollectionSeconds; // how long taking it took
    std::optional<double> sampleIntervalSeconds; // what the rate and ratio gauges cover
    ProcessFigures process;
};

// Which names the families go by: the agent's own ("vistrel_"), or
// node_exporter's ("node_") wherever it has the family, with its labels,
// units and meanings; the agent's own families keep their names in both.
enum class MetricNames
{
    Vistrel,
    Node,
};

// The content type a scrape is answered with.
constexpr char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// Without a sample (`sample` empty) only the host and build information are
// there (the agent always has one for a scrape, taken for it while the ticks
// take none, so that is seen only by callers of this function). The families read
// for the scrape (`scraped`) follow the sample's; under the agent's names one
// that a sample's family already has the name of is left out, under
// node_exporter's the sample's families that they stand for are.
QByteArray format(const HostInfo& info, const QString& appVersion,
                  const std::optional<Sample>& sample, const AgentFigures& agent,
                  const MetricFamilies& scraped = {}, MetricNames names = MetricNames::Vistrel);

// A label value as the format writes it between its quotes: backslash,
// double quote and line feed escaped.
QByteArray escapeLabelValue(const QString& value);

} // namespace metrics::prometheus
