#include "collect/nullcollector.h"

namespace collect {

std::unique_ptr<ICollector> ICollector::create()
{
    return std::make_unique<NullCollector>();
}

} // namespace collect
