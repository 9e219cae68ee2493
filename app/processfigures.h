#pragma once

#include "metrics/prometheus.h"

namespace app {

// The agent's own process as the system tells it at this moment: CPU time,
// memory, descriptors and start time. One implementation per system,
// chosen by CMake; a figure the system does not tell stays empty.
metrics::prometheus::ProcessFigures ownProcessFigures();

} // namespace app
