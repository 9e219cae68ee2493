/*
 * Packs and unpacks the fixed-layout block exchanged with the SMC, and decodes the values it
 * carries. SmcKeyData's setters and getters copy fields at the offsets below, while
 * decodeSmcNumber() picks a conversion from the four-character type code and the size. Header
 * fields are in native byte order; integer and fixed-point values are big-endian.
 */
#include "collect/macos/smc.h"

#include <cmath>
#include <cstring>

namespace collect::mac {

namespace {

constexpr std::size_t keyOffset = 0;
constexpr std::size_t dataSizeOffset = 28;
constexpr std::size_t dataTypeOffset = 32;
constexpr std::size_t resultOffset = 40;
constexpr std::size_t commandOffset = 42;
constexpr std::size_t dataOffset = 48;
constexpr std::size_t dataLength = 32;

} // namespace

quint32 smcKeyCode(const char key[4])
{
    // Going through unsigned char stops a character above 127 from being sign-extended over its
    // neighbours. "FNum" gives 0x464E756D.
    const auto byte = [key](int i) { return quint32(static_cast<unsigned char>(key[i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

double decodeSp78(quint8 integerPart, quint8 fraction)
{
    // Only the first byte is signed and the fraction is always added: 0x2D 0x80 is 45.5, and 0xFF
    // 0x80 is -1 + 0.5 = -0.5.
    return static_cast<qint8>(integerPart) + fraction / 256.0;
}

std::optional<double> decodeSmcNumber(quint32 type, const unsigned char* bytes, std::size_t size)
{
    if (!bytes)
        return std::nullopt;
    const auto bigEndian = [bytes](std::size_t count) {
        quint32 value = 0;
        for (std::size_t i = 0; i < count; ++i)
            value = value << 8 | bytes[i];
        return value;
    };
    std::optional<double> value;
    // Type codes have four characters, so the space in "flt " counts. The float is copied in
    // native byte order, unlike the types below.
    if (type == smcKeyCode("flt ") && size >= 4) {
        float number;
        std::memcpy(&number, bytes, sizeof number);
        value = double(number);
    } else if (type == smcKeyCode("fpe2") && size >= 2) {
        // Two fraction bits: 0x1F40 is 8000, which gives 2000.
        value = bigEndian(2) / 4.0;
    } else if (type == smcKeyCode("sp78") && size >= 2) {
        value = decodeSp78(bytes[0], bytes[1]);
    } else if (type == smcKeyCode("sp96") && size >= 2) {
        // Six fraction bits under a sign: 0x0C80 is 3200 and gives 50, 0xFFC0 is -64 and gives -1.
        // Without the qint16 cast the latter would be 1023.
        value = qint16(bigEndian(2)) / 64.0;
    } else if (type == smcKeyCode("ui8 ") && size >= 1) {
        value = bytes[0];
    } else if (type == smcKeyCode("ui16") && size >= 2) {
        value = bigEndian(2);
    } else if (type == smcKeyCode("ui32") && size >= 4) {
        value = bigEndian(4);
    }
    // Only "flt " can hold an infinity or a NaN. An unknown type, or too few bytes for a known
    // one, has left value empty.
    if (value && !std::isfinite(*value))
        return std::nullopt;
    return value;
}

void SmcKeyData::setKey(quint32 keyCode)
{
    // memcpy rather than a cast pointer, since a byte array promises no alignment for a quint32.
    std::memcpy(bytes.data() + keyOffset, &keyCode, sizeof keyCode);
}

void SmcKeyData::setDataSize(quint32 dataSize)
{
    std::memcpy(bytes.data() + dataSizeOffset, &dataSize, sizeof dataSize);
}

void SmcKeyData::setCommand(quint8 command)
{
    bytes[commandOffset] = command;
}

quint32 SmcKeyData::key() const
{
    quint32 value;
    std::memcpy(&value, bytes.data() + keyOffset, sizeof value);
    return value;
}

quint32 SmcKeyData::dataSize() const
{
    quint32 value;
    std::memcpy(&value, bytes.data() + dataSizeOffset, sizeof value);
    return value;
}

quint32 SmcKeyData::dataType() const
{
    quint32 value;
    std::memcpy(&value, bytes.data() + dataTypeOffset, sizeof value);
    return value;
}

quint8 SmcKeyData::command() const
{
    return bytes[commandOffset];
}

quint8 SmcKeyData::result() const
{
    return bytes[resultOffset];
}

quint8 SmcKeyData::dataByte(std::size_t index) const
{
    // Indexes 0 to 31 are data; from 32 on the answer is 0, with no read past the field.
    return index < dataLength ? bytes[dataOffset + index] : 0;
}

} // namespace collect::mac
