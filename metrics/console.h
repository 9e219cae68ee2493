#pragma once

#include "metrics/records.h"

#include <QString>

// Labelled text for a person at a terminal: a host header once, then one
// block per sample. Numbers use a full stop and no grouping in every locale;
// a reading that is not finite shows as "n/a", and one that rounds to zero
// has no sign. Control characters in names and in the host's description
// show as \x escapes (metrics::withVisibleControls()).
namespace metrics::console {

QString format(const HostInfo& info);
QString format(const Sample& sample);

// A byte count in steps of 1024 ("1.5 MiB"), up to PiB; "n/a" when not finite.
QString formatBytes(double bytes);

} // namespace metrics::console
