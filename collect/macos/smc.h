#pragma once

#include <QtGlobal>

#include <array>
#include <cstddef>
#include <optional>

namespace collect::mac {

// The SMC user client's struct method and its two commands.
inline constexpr quint32 smcSelector = 2;
inline constexpr quint8 smcReadKeyInfo = 9;
inline constexpr quint8 smcReadKey = 5;

// A key's four characters as the SMC numbers them, first character in the
// most significant byte: "TC0P" is 0x54433050.
quint32 smcKeyCode(const char key[4]);

// The SMC's sp78 form: a signed integer byte and a byte of 1/256ths.
double decodeSp78(quint8 integerPart, quint8 fraction);

// A key's value as a number, from its type (as smcKeyCode numbers the four
// characters) and its data bytes: "flt " (a float in the Mac's own byte
// order), "fpe2" (unsigned, 2 bits of fraction), "sp78", "sp96" (signed,
// 8 or 6 bits of fraction), "ui8 ", "ui16", "ui32" (the fixed-point and
// whole forms most significant byte first). None for another type, fewer
// bytes than the type needs, or a value that is not finite.
std::optional<double> decodeSmcNumber(quint32 type, const unsigned char* bytes, std::size_t size);

// The 80-byte block the SMC user client takes and gives back, native byte order.
class SmcKeyData
{
public:
    static constexpr std::size_t size = 80;

    void setKey(quint32 keyCode);
    void setDataSize(quint32 dataSize);
    void setCommand(quint8 command);

    quint32 key() const;
    quint32 dataSize() const;
    // The key's type, as the key information gives it (smcKeyCode's numbering).
    quint32 dataType() const;
    quint8 command() const;
    quint8 result() const;
    // One of the 32 data bytes (index 0 to 31).
    quint8 dataByte(std::size_t index) const;

    unsigned char* data() { return bytes.data(); }
    const unsigned char* data() const { return bytes.data(); }

private:
    std::array<unsigned char, size> bytes{};
};

} // namespace collect::mac
