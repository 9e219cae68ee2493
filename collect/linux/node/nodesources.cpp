#include "collect/linux/node/nodesources.h"

#include "collect/linux/node/networksources.h"

namespace collect::node {

namespace {

// In the order their families are written.
const Source kSources[] = {
    readNetworkDevices, readNetworkProtocols, readSockets, readSoftnet, readConntrack, readArp,
};

} // namespace

NodeSources::NodeSources(Place place) : place(std::move(place)) {}

metrics::MetricFamilies NodeSources::read()
{
    metrics::MetricFamilies families;
    for (Source source : kSources)
        if (source)
            source(place, families);
    return families;
}

} // namespace collect::node
