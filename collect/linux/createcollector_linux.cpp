#include "collect/linux/linuxcollector.h"

namespace collect {

std::unique_ptr<ICollector> ICollector::create()
{
    return std::make_unique<LinuxCollector>();
}

} // namespace collect
