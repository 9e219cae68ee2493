// The walk over the routing socket's interface list, on any bytes.

#include "collect/macos/routingmessages.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const char*>(data);
    const QList<collect::mac::InterfaceMessage> messages =
        collect::mac::interfaceMessages(bytes, qsizetype(size));
    // Each interface message read holds its counters, within the buffer.
    if (qsizetype(size) < messages.size() * collect::mac::ifInfo2MinimumLength)
        std::abort();
    for (const auto& message : messages)
        collect::mac::isListedInterface(QStringLiteral("en0"), message.flags,
                                        message.counters.rxBytes, message.counters.txBytes);
    return 0;
}
