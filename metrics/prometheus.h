#pragma once

#include "metrics/records.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// The Prometheus text exposition (version 0.0.4) of the latest sample: names
// with a "vistrel_" prefix in base units (bytes, seconds, degrees Celsius,
// watts, ratios from 0 to 1), the agent's rates as "_per_second", and the
// host and build as info metrics. A reading without a value is left out.
namespace metrics::prometheus {

// What the agent tells about itself.
struct AgentFigures
{
    int clients = 0;                             // WebSocket clients connected
    quint64 samples = 0;                         // samples taken since the start
    QDateTime lastCollection;                    // when the latest sample was taken; invalid before
    std::optional<double> lastCollectionSeconds; // how long taking it took
};

// The content type a scrape is answered with.
constexpr char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// Before the first sample (`sample` empty) only the host and build
// information are there.
QByteArray format(const HostInfo& info, const QString& appVersion,
                  const std::optional<Sample>& sample, const AgentFigures& agent);

// A label value as the format writes it between its quotes: backslash,
// double quote and line feed escaped.
QByteArray escapeLabelValue(const QString& value);

} // namespace metrics::prometheus
