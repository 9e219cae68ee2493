#pragma once

#include "metrics/metricfamily.h"

#include <QByteArrayView>

// node_exporter's families of /proc/meminfo and /proc/vmstat.
namespace metrics::node {

// Every line of meminfo as memory_<Field>_bytes (kibibytes in bytes), or
// memory_<Field> for a plain count (HugePages_Total); a field's parentheses
// become an underscore before their text ("Active(anon)": Active_anon).
void addMeminfoFamilies(QByteArrayView text, MetricFamilies& out);

// vmstat_<field> for the fields node_exporter shows unless told otherwise:
// those starting with oom_kill, pgpg or pswp, and the page faults (pg...fault).
void addVmstatFamilies(QByteArrayView text, MetricFamilies& out);

} // namespace metrics::node
