#include "collect/macos/maccollector.h"

namespace collect {

std::unique_ptr<ICollector> ICollector::create()
{
    return std::make_unique<MacCollector>();
}

} // namespace collect
