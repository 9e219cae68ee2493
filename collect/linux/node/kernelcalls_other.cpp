/*
 * Answers both calls with no value, so their readers leave those families out.
 */
#include "collect/linux/node/kernelcalls.h"

namespace collect::node {

std::optional<metrics::node::SystemNames> systemNames()
{
    return std::nullopt;
}

std::optional<metrics::node::ClockDiscipline> clockDiscipline()
{
    return std::nullopt;
}

} // namespace collect::node
