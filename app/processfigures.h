#pragma once

#include "metrics/prometheus.h"

#include <optional>

namespace app {

// The agent's own process as the system tells it at this moment: CPU time,
// memory, the limit on descriptors and start time; not the descriptors
// open, which OpenDescriptorCount (app/opendescriptors.*) gives from
// listOpenDescriptors(). One implementation per system, chosen by CMake; a
// figure the system does not tell stays empty.
metrics::prometheus::ProcessFigures ownProcessFigures();

// The descriptors the agent has open, every one listed.
std::optional<quint64> listOpenDescriptors();

} // namespace app
