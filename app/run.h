#pragma once

#include "app/options.h"
#include "collect/icollector.h"

#include <functional>
#include <memory>

namespace app {

using CollectorFactory = std::function<std::unique_ptr<collect::ICollector>()>;

// Makes the collector and the sampler, starts it and runs the event loop.
// Returns the exit status: the loop's, or 2 when the port could not be opened
// or a standard exception escaped (logged as critical).
int run(RunOptions options, const CollectorFactory& makeCollector);

} // namespace app
