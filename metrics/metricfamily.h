#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Families for /metrics read as the kernel gives them, at the time of a
// scrape, rather than from a sample: named by their stem ("load1",
// "memory_MemTotal_bytes"), which the exposition prefixes with the naming
// asked for ("node_" or "vistrel_").
namespace metrics {

struct MetricLabel
{
    QByteArray name;
    QString value;
};

struct MetricSeries
{
    QList<MetricLabel> labels;
    double value = 0;
};

enum class MetricType
{
    Gauge,
    Counter,
    // As node_exporter types the kernel's own counts it passes on unread
    // (vmstat, netstat).
    Untyped,
};

struct MetricFamily
{
    QByteArray stem;
    QByteArray help;
    MetricType type = MetricType::Gauge;
    QList<MetricSeries> series;

    void add(double value) { series.append(MetricSeries{{}, value}); }
    void add(QList<MetricLabel> labels, double value)
    {
        series.append(MetricSeries{std::move(labels), value});
    }
};

using MetricFamilies = QList<MetricFamily>;

// A new family at the end of `families`, for its series to be added to.
MetricFamily& addFamily(MetricFamilies& families, const QByteArray& stem, const QByteArray& help,
                        MetricType type = MetricType::Gauge);

// The family of that stem, or null.
const MetricFamily* findFamily(const MetricFamilies& families, const QByteArray& stem);

} // namespace metrics
