#include "collect/linux/linkstates.h"

namespace collect {

// No rtnetlink here: the interfaces' files are read instead.
LinkStates::LinkStates() = default;
LinkStates::~LinkStates() = default;

bool LinkStates::available() const
{
    return false;
}

std::optional<QHash<QString, bool>> LinkStates::read()
{
    return std::nullopt;
}

std::optional<QList<rtnetlink::LinkRecord>> LinkStates::readLinks()
{
    return std::nullopt;
}

} // namespace collect
