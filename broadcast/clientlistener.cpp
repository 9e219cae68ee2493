#include "broadcast/clientlistener.h"

namespace broadcast {

void ClientListener::incomingConnection(qintptr descriptor)
{
    emit accepted(descriptor);
}

} // namespace broadcast
