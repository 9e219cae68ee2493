/*
 * Every frame is built by one helper, which writes header and payload into a single array; the
 * public functions only choose the opcode and payload.
 */
#include "broadcast/serverframes.h"

namespace broadcast {

namespace {

QByteArray frame(quint8 opcode, const QByteArray& payload)
{
    constexpr quint8 kFinal = 0x80;
    const quint64 length = quint64(payload.size());
    QByteArray bytes;
    // Ten is the longest header: two bytes plus a 64-bit length.
    bytes.reserve(payload.size() + 10);
    bytes.append(char(kFinal | opcode));
    if (length < 126) {
        bytes.append(char(length));
    } else {
        // 126 announces a 16-bit length, 127 a 64-bit one, in network order.
        const int lengthBytes = length <= 0xffff ? 2 : 8;
        // A payload of 300 bytes gives 126, 0x01, 0x2c.
        bytes.append(char(lengthBytes == 2 ? 126 : 127));
        for (int shift = 8 * (lengthBytes - 1); shift >= 0; shift -= 8)
            bytes.append(char((length >> shift) & 0xff));
    }
    bytes.append(payload);
    return bytes;
}

} // namespace

QByteArray textFrame(const QByteArray& utf8)
{
    return frame(0x1, utf8);
}

QByteArray pongFrame(const QByteArray& payload)
{
    return frame(0xA, payload);
}

QByteArray closeFrame(quint16 code)
{
    QByteArray status;
    if (code != 0) {
        // High byte first: 1001 becomes 0x03, 0xe9.
        status.append(char(code >> 8));
        status.append(char(code & 0xff));
    }
    return frame(0x8, status);
}

} // namespace broadcast
