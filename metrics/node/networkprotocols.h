#pragma once

#include "metrics/metricfamily.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>

// The protocols' counters of /proc/net/netstat, /proc/net/snmp and
// /proc/net/snmp6 as node_exporter's families "netstat_<Proto>_<Field>",
// those of its default fields only.
namespace metrics::node {

// Whether node_exporter's netstat collector shows the field named
// "<Proto>_<Field>" unless told otherwise.
bool isDefaultProtocolField(QByteArrayView name);

class ProtocolCounters
{
public:
    // /proc/net/netstat or /proc/net/snmp: pairs of lines, the fields' names
    // after "Proto:", then their values after the same "Proto:".
    void readTable(QByteArrayView text);
    // /proc/net/snmp6: a line for each field, "Ip6InOctets 123", its protocol
    // the name up to its '6'.
    void readIpv6(QByteArrayView text);

    // A family for each default field read, in the order read; a name read
    // again keeps its first value.
    void addFamilies(MetricFamilies& out) const;

private:
    // Keeps the value when the name is a default field not seen yet.
    void keep(QByteArrayView protocol, QByteArrayView field, QByteArrayView value);

    struct Counter
    {
        QByteArray name; // "Tcp_RetransSegs"
        double value;
    };
    QList<Counter> counters;
    QSet<QByteArray> seen;
    QByteArray name; // the name being tried
};

} // namespace metrics::node
