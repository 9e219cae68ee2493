#pragma once

#include <QByteArray>
#include <QList>

namespace broadcast {

// What a client's frames ask of the server. Data messages ask nothing:
// the server has no use for them and skips their bytes without keeping them.
struct ClientRequest
{
    enum class Kind
    {
        Pong,  // answer a ping with `payload`
        Close, // the client closes: answer with a close of `code` (0: none)
        Fail,  // the client broke the protocol: close with `code`
    };

    Kind kind;
    quint16 code = 0;
    QByteArray payload;
};

// Reads the frames a client sends, in pieces as they arrive. Every client
// frame must be masked; control frames are whole and at most 125 bytes; a
// data message, over all its fragments, is at most `maxMessageBytes`.
// After a Close or a Fail the reader is done and ignores what follows.
class FrameReader
{
public:
    // Close codes for the failures.
    static constexpr quint16 kProtocolError = 1002;
    static constexpr quint16 kInvalidPayload = 1007;
    static constexpr quint16 kMessageTooBig = 1009;

    explicit FrameReader(qint64 maxMessageBytes);

    void read(const char* data, qsizetype size, QList<ClientRequest>& requests);

    bool done() const { return finished; }

private:
    void startFrame(QList<ClientRequest>& requests);
    void endFrame(QList<ClientRequest>& requests);
    void fail(quint16 code, QList<ClientRequest>& requests);

    qint64 maxMessageBytes;
    quint8 header[14] = {}; // the frame header read so far
    int headerRead = 0;
    int headerSize = 2; // its whole size, known after the second byte
    quint8 opcode = 0;
    bool finalFrame = false;
    quint8 mask[4] = {};
    quint64 remaining = 0; // payload bytes of this frame still to come
    quint64 payloadRead = 0;
    bool inPayload = false;
    QByteArray control;     // a control frame's payload, unmasked
    bool inMessage = false; // a fragmented data message is under way
    quint64 messageBytes = 0;
    bool finished = false;
};

} // namespace broadcast
