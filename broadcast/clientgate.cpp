/*
 * Keeps the counts that verdict() only reads, so each opened() needs one left() with the same
 * address.
 */
#include "broadcast/clientgate.h"

namespace broadcast {

ClientGate::Verdict ClientGate::verdict(const QString& address) const
{
    // A limit of 0 refuses everyone; only a negative one means none.
    if (maxClients >= 0 && open >= maxClients)
        return Verdict::Full;
    if (maxPerAddress > 0 && byAddress.value(address) >= maxPerAddress)
        return Verdict::AddressFull;
    return Verdict::Open;
}

void ClientGate::opened(const QString& address)
{
    ++open;
    ++byAddress[address];
}

void ClientGate::left(const QString& address)
{
    --open;
    const auto found = byAddress.find(address);
    // Dropped at zero, so addresses long gone do not pile up.
    if (found != byAddress.end() && --found.value() <= 0)
        byAddress.erase(found);
}

} // namespace broadcast
