#include "app/processfigures.h"

namespace app {

// No way of our own to ask this system about a process.
metrics::prometheus::ProcessFigures ownProcessFigures()
{
    return {};
}

std::optional<quint64> listOpenDescriptors()
{
    return std::nullopt;
}

} // namespace app
