#pragma once

#include "collect/icollector.h"

namespace collect {

// The collector for systems without one of their own: the shared fields
// (host identity, time stamp, volumes) only, every platform reading empty.
class NullCollector : public ICollector
{
protected:
    void hostInfo_(metrics::HostInfo&) override {}
    void collect_(metrics::Sample&) override {}
};

} // namespace collect
