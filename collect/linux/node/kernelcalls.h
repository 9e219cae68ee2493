#pragma once

#include "metrics/node/kernelstats.h"
#include "metrics/node/timex.h"

#include <optional>

// The system calls that tell what no file below the root does: one
// implementation on Linux, none elsewhere.
namespace collect::node {

// uname(2): the running kernel's names, and the node and domain names of
// the agent's own UTS namespace.
std::optional<metrics::node::SystemNames> systemNames();

// adjtimex(2) asked to change nothing; none where the call fails.
std::optional<metrics::node::ClockDiscipline> clockDiscipline();

} // namespace collect::node
