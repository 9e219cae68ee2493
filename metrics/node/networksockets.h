#pragma once

#include "metrics/metricfamily.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>

// The sockets of /proc/net/sockstat and /proc/net/sockstat6 as
// node_exporter's families "sockstat_<PROTO>_<field>".
namespace metrics::node {

class SocketCounts
{
public:
    // One of the files: a line for each protocol, "TCP: inuse 4 orphan 0",
    // and "sockets: used 13", which is sockstat_sockets_used.
    void read(QByteArrayView text);

    // A family for each count read, in the order read; a protocol's "mem",
    // in pages, also as "mem_bytes". A name read again keeps its first value.
    void addFamilies(MetricFamilies& out, double pageBytes) const;

private:
    struct Count
    {
        QByteArray protocol; // "TCP", or "sockets"
        QByteArray field;    // "inuse"
        double value;
    };
    QList<Count> counts;
    QSet<QByteArray> seen;
};

} // namespace metrics::node
