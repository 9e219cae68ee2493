#pragma once

#include "metrics/metricfamily.h"
#include "metrics/records.h"

#include <QList>

// node_exporter's file system families from a sample's volumes, for a
// system whose node sources read no mount table of their own (macOS).
namespace metrics::node {

// filesystem_{size,free,avail}_bytes, _files and _files_free, labelled
// {device,fstype,mountpoint}; a figure a volume lacks is left out.
void addVolumeFamilies(const QList<VolumeSample>& volumes, MetricFamilies& out);

} // namespace metrics::node
