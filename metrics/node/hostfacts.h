#pragma once

#include "metrics/metricfamily.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The host's release, clock sources and UDP queues, as node_exporter shows
// them.
namespace metrics::node {

// os_info{...} 1 and os_version{id,id_like,name} from an os-release file;
// nothing when it has no ID or NAME.
void addOsRelease(const QByteArray& text, MetricFamilies& out);

// The UDP memory queued, from /proc/net/udp or udp6: bytes waiting to be
// sent and to be read, summed over every socket; empty without a header.
struct UdpQueues
{
    double tx = 0;
    double rx = 0;
};
std::optional<UdpQueues> parseUdpQueues(const QByteArray& text);

// A clock-source device's choices ("tsc kvm-clock") and its current one.
struct ClockSource
{
    QString device; // the number of "clocksource0"
    QList<QString> available;
    QString current;
};
void addClockSources(const QList<ClockSource>& sources, MetricFamilies& out);

} // namespace metrics::node
