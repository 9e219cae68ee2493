/*
 * Makes a NullCollector whatever root is given, and reports host roots as unsupported.
 */
#include "collect/nullcollector.h"

namespace collect {

std::unique_ptr<ICollector> ICollector::create(const QString& /*hostRoot*/)
{
    return std::make_unique<NullCollector>();
}

bool ICollector::watchesHostRoots()
{
    return false;
}

} // namespace collect
