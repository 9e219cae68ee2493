/*
 * Opens a user client on the AppleSMC service and reads a key from it in two calls: the first asks
 * for the key's size and type, the second for its bytes. One input block serves both calls, so the
 * key is set once. The connection handle stays zero unless the open succeeds, and reads return
 * nothing while it is zero. The numeric read takes the raw value and leaves its decoding to
 * decodeSmcNumber.
 */
#include "collect/macos/smcconnection.h"

#include "collect/macos/cfref.h"
#include "collect/macos/smc.h"

namespace collect {

SmcConnection::SmcConnection()
{
    // The matching dictionary is consumed by the lookup.
    const darwin::CFMutableDictionaryRef matching = darwin::IOServiceMatching("AppleSMC");
    if (!matching)
        return;
    const IoObject service(darwin::IOServiceGetMatchingService(darwin::mainPortDefault, matching));
    if (!service)
        return;
    darwin::io_connect_t opened = 0;
    if (darwin::IOServiceOpen(service.get(), darwin::taskSelf(), 0, &opened) == darwin::kernSuccess)
        connection = opened;
}

SmcConnection::~SmcConnection()
{
    if (connection != 0)
        darwin::IOServiceClose(connection);
}

std::optional<SmcConnection::Value> SmcConnection::readKey(const char* key) const
{
    if (connection == 0 || !key)
        return std::nullopt;
    mac::SmcKeyData input;
    input.setKey(mac::smcKeyCode(key));
    input.setCommand(mac::smcReadKeyInfo);
    mac::SmcKeyData info;
    std::size_t outputSize = mac::SmcKeyData::size;
    // The return code tells whether the call went through, the result byte whether the SMC
    // accepted the key, so both are tested. The size is also held to the 32 bytes of Value,
    // because readNumber passes it on as the length of that array.
    if (darwin::IOConnectCallStructMethod(connection, mac::smcSelector, input.data(),
                                          mac::SmcKeyData::size, info.data(),
                                          &outputSize) != darwin::kernSuccess ||
        info.result() != 0 || info.dataSize() == 0 || info.dataSize() > sizeof(Value::bytes))
        return std::nullopt;

    // The second call must carry the size just learned; the key is still in the block.
    input.setDataSize(info.dataSize());
    input.setCommand(mac::smcReadKey);
    mac::SmcKeyData output;
    outputSize = mac::SmcKeyData::size;
    if (darwin::IOConnectCallStructMethod(connection, mac::smcSelector, input.data(),
                                          mac::SmcKeyData::size, output.data(),
                                          &outputSize) != darwin::kernSuccess ||
        output.result() != 0)
        return std::nullopt;
    Value value;
    value.type = info.dataType();
    value.size = info.dataSize();
    // All 32 bytes are copied whatever the size; value.size tells how many belong to the key.
    for (std::size_t i = 0; i < sizeof value.bytes; ++i)
        value.bytes[i] = output.dataByte(i);
    return value;
}

std::optional<double> SmcConnection::readNumber(const char* key) const
{
    const std::optional<Value> value = readKey(key);
    if (!value)
        return std::nullopt;
    return mac::decodeSmcNumber(value->type, value->bytes, value->size);
}

} // namespace collect
