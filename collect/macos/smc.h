#pragma once

#include <QtGlobal>

#include <array>
#include <cstddef>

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
