#pragma once

#include "metrics/metricfamily.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// Connection tracking as node_exporter's nf_conntrack families: the table's
// size and limit, and the statistics of /proc/net/stat/nf_conntrack.
namespace metrics::node {

// /proc/net/stat/nf_conntrack: a line of column names, then a line of
// hexadecimal counters for each CPU.
struct ConntrackStatistics
{
    // The table's entries (the "entries" column, the same on every line).
    std::optional<double> entries;
    struct Sum
    {
        QByteArray column; // "invalid"
        double value;      // over the CPUs
    };
    // The columns node_exporter shows, each summed over the CPUs, in the
    // file's order.
    QList<Sum> sums;
};

ConntrackStatistics parseConntrackStatistics(QByteArrayView text);

// A number alone in its file, as /proc/sys gives it ("262144\n").
std::optional<double> parseSysctlNumber(QByteArrayView text);

// nf_conntrack_entries, nf_conntrack_entries_limit and the
// nf_conntrack_stat_* families, each where it was read.
void addConntrackFamilies(std::optional<double> entries, std::optional<double> limit,
                          const ConntrackStatistics& statistics, MetricFamilies& out);

} // namespace metrics::node
