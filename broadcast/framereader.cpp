/*
 * Decodes masked WebSocket frames from chunks that may be cut at any byte, and turns them into
 * requests to answer a ping, to close or to fail. The read method gathers a header, startFrame
 * checks it and prepares for the payload, and endFrame acts once the payload is complete. Progress
 * is kept in members between calls, so a reader belongs to one stream and needs its bytes in
 * order.
 */
#include "broadcast/framereader.h"

#include <algorithm>

namespace broadcast {

namespace {

constexpr quint8 kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9,
                 kPong = 0xA;

bool isControl(quint8 opcode)
{
    return (opcode & 0x8) != 0;
}

// Codes a peer may send in a close frame.
bool isSendableCloseCode(quint16 code)
{
    // Codes 1005 and 1006 are left out because they only report, on the receiving side, a missing
    // code or a lost connection; they must not travel in a frame.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
           (code >= 3000 && code <= 4999);
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isUtf8(const char* text, qsizetype size)
{
    qsizetype at = 0;
    while (at < size) {
        const quint8 lead = quint8(text[at]);
        int more = 0;
        quint8 low = 0x80, high = 0xbf; // the range of the byte after the lead
        if (lead < 0x80) {
            ++at;
            continue;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            more = 1;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            more = 2;
            // Four leads narrow the byte that follows: 0xe0 0x9f would be an overlong form, 0xed
            // 0xa0 begins a surrogate, 0xf0 0x8f is overlong again, and 0xf4 0x90 lies past
            // U+10FFFF.
            if (lead == 0xe0)
                low = 0xa0;
            else if (lead == 0xed)
                high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            more = 3;
            if (lead == 0xf0)
                low = 0x90;
            else if (lead == 0xf4)
                high = 0x8f;
        } else {
            // Stray continuation bytes end up here, as do 0xc0 and 0xc1, which could only begin
            // overlong forms, and everything from 0xf5 up.
            return false;
        }
        // A sequence cut off by the end of the text is malformed: a three-byte lead in last place
        // has size - at = 1, not more than 2.
        if (size - at <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            const quint8 next = quint8(text[at + i]);
            if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf))
                return false;
        }
        at += 1 + more;
    }
    return true;
}

} // namespace

FrameReader::FrameReader(qint64 maxMessageBytes) : maxMessageBytes(maxMessageBytes) {}

void FrameReader::read(const char* data, qsizetype size, QList<ClientRequest>& requests)
{
    qsizetype at = 0;
    while (at < size && !finished) {
        if (!inPayload) {
            while (headerRead < headerSize && at < size) {
                header[headerRead++] = quint8(data[at++]);
                if (headerRead == 2) {
                    const quint8 length = header[1] & 0x7f;
                    const bool masked = (header[1] & 0x80) != 0;
                    // Length 126 announces 2 more length bytes and 127 announces 8; a mask adds 4.
                    // A masked frame with length 126 thus has a header of 2 + 2 + 4 = 8 bytes, and
                    // the longest, 2 + 8 + 4 = 14, just fills the array.
                    headerSize = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + (masked ? 4 : 0);
                }
            }
            if (headerRead < headerSize)
                return;
            startFrame(requests);
            // An empty payload never reaches the payload branch below, so its frame has to end
            // here.
            if (remaining == 0 && !finished)
                endFrame(requests);
            continue;
        }
        const qsizetype take = qsizetype(std::min<quint64>(remaining, quint64(size - at)));
        if (isControl(opcode)) {
            // The mask position counts from the start of the payload, not of the chunk: with 5
            // bytes already read, the next one uses mask[1].
            for (qsizetype i = 0; i < take; ++i)
                control.append(char(quint8(data[at + i]) ^ mask[(payloadRead + quint64(i)) % 4]));
        }
        // Data messages are of no use here: their bytes are only counted.
        payloadRead += quint64(take);
        remaining -= quint64(take);
        at += take;
        if (remaining == 0)
            endFrame(requests);
    }
}

void FrameReader::startFrame(QList<ClientRequest>& requests)
{
    finalFrame = (header[0] & 0x80) != 0;
    const bool reservedBits = (header[0] & 0x70) != 0;
    opcode = header[0] & 0x0f;
    const bool masked = (header[1] & 0x80) != 0;
    quint64 length = header[1] & 0x7f;
    int next = 2;
    if (length >= 126) {
        const int lengthBytes = length == 126 ? 2 : 8;
        length = 0;
        for (int i = 0; i < lengthBytes; ++i)
            length = (length << 8) | header[next++];
    }
    std::copy(header + next, header + next + (masked ? 4 : 0), mask);
    // The header counters are reset here for the next frame; the array itself still holds this one
    // for the checks.
    headerRead = 0;
    headerSize = 2;

    // Extensions are never agreed on, so no reserved bit may be set; and
    // the top bit of a 64-bit length must be clear.
    if (reservedBits || !masked || (length >> 63) != 0)
        return fail(kProtocolError, requests);
    // Control frames may come between the fragments of a message, so this branch leaves inMessage
    // and messageBytes alone.
    if (isControl(opcode)) {
        if ((opcode != kClose && opcode != kPing && opcode != kPong) || !finalFrame || length > 125)
            return fail(kProtocolError, requests);
    } else {
        if (opcode == kContinuation) {
            if (!inMessage)
                return fail(kProtocolError, requests);
        } else if (opcode == kText || opcode == kBinary) {
            if (inMessage)
                return fail(kProtocolError, requests);
            messageBytes = 0;
        } else {
            return fail(kProtocolError, requests);
        }
        // The announced length counts before any payload arrives. With a limit of 65536, fragments
        // of 40000 and 30000 bytes fail at the second header. The sum cannot wrap, as the earlier
        // total is within the limit and length is below 2^63.
        messageBytes += length;
        if (messageBytes > quint64(maxMessageBytes))
            return fail(kMessageTooBig, requests);
        inMessage = !finalFrame;
    }
    remaining = length;
    payloadRead = 0;
    inPayload = remaining > 0;
    control.clear();
}

void FrameReader::endFrame(QList<ClientRequest>& requests)
{
    inPayload = false;
    if (opcode == kPing) {
        requests.append({ClientRequest::Kind::Pong, 0, control});
    } else if (opcode == kClose) {
        quint16 code = 0;
        // A close payload is either empty or starts with a two-byte code, so a single byte fits
        // neither.
        if (control.size() == 1)
            return fail(kProtocolError, requests);
        if (control.size() >= 2) {
            // The code comes high byte first: 0x03 0xe8 gives 1000.
            code = quint16((quint8(control.at(0)) << 8) | quint8(control.at(1)));
            if (!isSendableCloseCode(code))
                return fail(kProtocolError, requests);
            // The reason is text; one that is not is not echoed but refused.
            if (!isUtf8(control.constData() + 2, control.size() - 2))
                return fail(kInvalidPayload, requests);
        }
        requests.append({ClientRequest::Kind::Close, code, {}});
        finished = true;
    }
    control.clear();
}

void FrameReader::fail(quint16 code, QList<ClientRequest>& requests)
{
    requests.append({ClientRequest::Kind::Fail, code, {}});
    finished = true;
}

} // namespace broadcast
