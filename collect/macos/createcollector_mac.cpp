#include "collect/macos/maccollector.h"

namespace collect {

std::unique_ptr<ICollector> ICollector::create(const QString& /*hostRoot*/)
{
    return std::make_unique<MacCollector>();
}

// A Mac has no /proc to read another host's figures from.
bool ICollector::watchesHostRoots()
{
    return false;
}

} // namespace collect
