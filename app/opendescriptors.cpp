#include "app/opendescriptors.h"

#include <utility>

namespace app {

OpenDescriptorCount::OpenDescriptorCount(Lister list) : list(std::move(list)) {}

std::optional<quint64> OpenDescriptorCount::count(qint64 connections)
{
    if (!rest || connections < kListBelow || listed.hasExpired(kRelistMs)) {
        const std::optional<quint64> all = list();
        if (!all)
            return std::nullopt;
        // Everything runs on the event loop: no connection opened or
        // closed while the listing ran.
        rest = qMax<qint64>(qint64(*all) - connections, 0);
        listed.start();
        return all;
    }
    return quint64(*rest + connections);
}

} // namespace app
