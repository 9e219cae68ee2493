/*
 * Checks server-side WebSocket framing in both directions: the bytes that textFrame(), pongFrame()
 * and closeFrame() produce, and the requests a FrameReader draws from a client's byte stream.
 * Reader rows build their stream mostly with clientFrame(), give the expected requests as text in
 * the form describe() writes, and say whether the reader ends up done. One row is then fed whole,
 * byte by byte and, if short, cut in two at each position. Every such pass takes a new
 * FrameReader, because a reader carries its place in the stream from one read() to the next.
 */
#include "broadcast/framereader.h"
#include "broadcast/serverframes.h"
#include "clientframes.h"

#include <QStringList>
#include <QTest>

using broadcast::ClientRequest;
using broadcast::FrameReader;

namespace {

// The top bit of a frame's first byte. It marks the last frame of a message, so a row that leaves
// it out starts or continues a fragmented one.
constexpr quint8 kFin = 0x80;
// Opcodes fill the low four bits of the first byte, so they can be ORed with kFin: kFin | kPing is
// 0x89. Those from 0x8 up are control frames.
constexpr quint8 kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9,
                 kPong = 0xA;

// Large enough that only the rows about the limit ever reach it.
constexpr qint64 kRoomyLimit = 1 << 20;

// A close body is the status code in network order, then the optional reason: 1000 is 0x03e8 and
// gives the bytes 03 e8.
QByteArray closePayload(quint16 code, const QByteArray& reason = {})
{
    QByteArray bytes;
    bytes.append(char(code >> 8));
    bytes.append(char(code & 0xff));
    return bytes + reason;
}

// Bytes that differ from one position to the next, so a slip in the
// unmasking shows.
QByteArray counting(int size)
{
    // Leaving the bytes uninitialized is fine only because the loop below writes every one of
    // them.
    QByteArray bytes(size, Qt::Uninitialized);
    // 251 is prime, so the pattern does not fall in step with the four-byte mask key or with
    // power-of-two blocks: position 256 holds 5, not 0 again.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

// Requests written out as text, so a failing row shows them all at once.
QString describe(const QList<ClientRequest>& requests)
{
    // An empty list gives an empty string. Payloads go in as hex, so binary ones stay printable
    // and cannot contain the separator.
    QStringList parts;
    for (const ClientRequest& request : requests) {
        switch (request.kind) {
        case ClientRequest::Kind::Pong:
            parts << QStringLiteral("pong %1").arg(QString::fromLatin1(request.payload.toHex()));
            break;
        case ClientRequest::Kind::Close:
            parts << QStringLiteral("close %1").arg(request.code);
            break;
        case ClientRequest::Kind::Fail:
            parts << QStringLiteral("fail %1").arg(request.code);
            break;
        }
    }
    return parts.join(u'|');
}

// Has to spell a pong exactly as describe() does, since the two strings are compared: "one"
// becomes "pong 6f6e65".
QString pong(const QByteArray& payload)
{
    return QStringLiteral("pong %1").arg(QString::fromLatin1(payload.toHex()));
}

// Failures as describe() writes them; the number is the WebSocket close status that belongs to the
// error.
const QString kProtocolError = QStringLiteral("fail 1002");
const QString kTooBig = QStringLiteral("fail 1009");
const QString kInvalidPayload = QStringLiteral("fail 1007");

} // namespace

// Qt Test runs each _data slot before the slot it is named after, then calls that slot once per
// row.
class TestWebSocketFrames : public QObject
{
    Q_OBJECT

private slots:
    void dataFrameLayout_data();
    void dataFrameLayout();
    void closeFrame_data();
    void closeFrame();
    void readerRequests_data();
    void readerRequests();
};

void TestWebSocketFrames::dataFrameLayout_data()
{
    // Chooses pongFrame() over textFrame() for the row.
    QTest::addColumn<bool>("pong");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("header");

    // 0x81 is the final bit with the text opcode. The second byte is the length, its top bit clear
    // because the frame is unmasked.
    QTest::newRow("text, empty") << false << 0 << QByteArray::fromHex("8100");
    QTest::newRow("text, 1 byte") << false << 1 << QByteArray::fromHex("8101");
    QTest::newRow("text, 125 bytes: longest 7-bit length")
        << false << 125 << QByteArray::fromHex("817d");
    // From 126 on, the 7-bit field holds the marker 0x7e and the length moves to the next two
    // bytes.
    QTest::newRow("text, 126 bytes: shortest 16-bit length")
        << false << 126 << QByteArray::fromHex("817e007e");
    QTest::newRow("text, 300 bytes: 16-bit length in network order")
        << false << 300 << QByteArray::fromHex("817e012c");
    QTest::newRow("text, 65535 bytes: longest 16-bit length")
        << false << 65535 << QByteArray::fromHex("817effff");
    // 65536 no longer fits 16 bits, so the marker becomes 0x7f and eight length bytes follow.
    QTest::newRow("text, 65536 bytes: shortest 64-bit length")
        << false << 65536 << QByteArray::fromHex("817f0000000000010000");
    QTest::newRow("text, 70000 bytes: 64-bit length in network order")
        << false << 70000 << QByteArray::fromHex("817f0000000000011170");
    // 0x8a is the final bit with the pong opcode. Control frames carry at most 125 bytes, so pongs
    // have no rows with longer length forms.
    QTest::newRow("pong, empty") << true << 0 << QByteArray::fromHex("8a00");
    QTest::newRow("pong, 125 bytes") << true << 125 << QByteArray::fromHex("8a7d");
}

void TestWebSocketFrames::dataFrameLayout()
{
    QFETCH(bool, pong);
    QFETCH(int, length);
    QFETCH(QByteArray, header);

    const QByteArray payload = counting(length);
    const QByteArray frame = pong ? broadcast::pongFrame(payload) : broadcast::textFrame(payload);
    // Compared as hex so that a failing row prints readable bytes.
    QCOMPARE(frame.left(header.size()).toHex(), header.toHex());
    // Rules out trailing bytes and a header of another size: 300 bytes behind a 4-byte header must
    // make 304.
    QCOMPARE(frame.size(), header.size() + length);
    // Servers never mask: the payload follows the header as it stands.
    QVERIFY(frame.mid(header.size()) == payload);
}

void TestWebSocketFrames::closeFrame_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("frame");

    // Code 0 stands for no status and gives an empty body, not the two bytes 00 00.
    QTest::newRow("no status") << 0 << QByteArray::fromHex("8800");
    QTest::newRow("normal closure") << 1000 << QByteArray::fromHex("880203e8");
    QTest::newRow("protocol error") << 1002 << QByteArray::fromHex("880203ea");
    QTest::newRow("message too big") << 1009 << QByteArray::fromHex("880203f1");
    // 4999 is 0x1387, so swapped bytes would show as 8713.
    QTest::newRow("both bytes of the code in use") << 4999 << QByteArray::fromHex("88021387");
}

void TestWebSocketFrames::closeFrame()
{
    // QFETCH must name the column's own type, hence int here and the narrowing at the call.
    QFETCH(int, code);
    QFETCH(QByteArray, frame);
    QCOMPARE(broadcast::closeFrame(quint16(code)).toHex(), frame.toHex());
}

void TestWebSocketFrames::readerRequests_data()
{
    QTest::addColumn<QByteArray>("stream");
    // The most payload bytes one data message may have, counted over all its fragments.
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("expected");
    // True in the rows that end in a close or a failure, false where the reader should go on
    // taking frames.
    QTest::addColumn<bool>("done");

    // Also appended to other streams as a probe: frames that ask nothing leave no request, so only
    // the pong to this ping shows that the reader found where the next frame starts.
    const QByteArray ping = clientFrame(kFin | kPing, "are you there?");
    const QString pongToPing = pong("are you there?");

    // Control frames.
    QTest::newRow("ping") << ping << kRoomyLimit << pongToPing << false;
    // Each masked frame carries its own key, so a reader that took one key for granted would
    // return a garbled payload here.
    QTest::newRow("ping with another mask key")
        << clientFrame(kFin | kPing, "hello", QByteArray::fromHex("a1b2c3d4")) << kRoomyLimit
        << pong("hello") << false;
    QTest::newRow("empty ping") << clientFrame(kFin | kPing, {}) << kRoomyLimit << pong({})
                                << false;
    // 125 bytes is the longest payload a control frame may have; the row with 126 is the first
    // that must fail.
    QTest::newRow("ping of 125 bytes")
        << clientFrame(kFin | kPing, counting(125)) << kRoomyLimit << pong(counting(125)) << false;
    QTest::newRow("two pings answered in order")
        << clientFrame(kFin | kPing, "one") + clientFrame(kFin | kPing, "two") << kRoomyLimit
        << pong("one") + "|" + pong("two") << false;
    QTest::newRow("ping of 126 bytes")
        << clientFrame(kFin | kPing, counting(126)) << kRoomyLimit << kProtocolError << true;
    // Without kFin this ping would be a fragment, which the protocol forbids for control frames.
    QTest::newRow("fragmented ping")
        << clientFrame(kPing, "part") << kRoomyLimit << kProtocolError << true;
    QTest::newRow("pong asks nothing")
        << clientFrame(kFin | kPong, "unsolicited") + ping << kRoomyLimit << pongToPing << false;

    // Closing.
    QTest::newRow("close 1000") << clientFrame(kFin | kClose, closePayload(1000)) << kRoomyLimit
                                << "close 1000" << true;
    QTest::newRow("close 1000 with a reason")
        << clientFrame(kFin | kClose, closePayload(1000, "bye")) << kRoomyLimit << "close 1000"
        << true;
    // A close with an empty body is valid and is reported as code 0, the same value closeFrame()
    // turns into a frame without status.
    QTest::newRow("close without status")
        << clientFrame(kFin | kClose, {}) << kRoomyLimit << "close 0" << true;
    // 3000 and 4999 are the two ends of the upper accepted range; 2999 and 5000, just outside it,
    // are among the refused codes below.
    for (const int code : {1001, 1003, 1007, 1011, 3000, 4999})
        QTest::addRow("close %d", code)
            << clientFrame(kFin | kClose, closePayload(quint16(code))) << kRoomyLimit
            << QStringLiteral("close %1").arg(code) << true;
    // Below 1000, unassigned, or only ever reported locally: none may be sent.
    for (const int code : {0, 999, 1004, 1005, 1006, 1015, 2999, 5000})
        QTest::addRow("close %d not sendable", code)
            << clientFrame(kFin | kClose, closePayload(quint16(code))) << kRoomyLimit
            << kProtocolError << true;
    // The reason is UTF-8 text: any other bytes are refused, not echoed.
    const struct
    {
        const char* name;
        QByteArray reason;
        // Picks the outcome: "close 1000" when the reason is accepted, "fail 1007" when it is not.
        bool valid;
    } reasons[] = {
        {"two-byte form", QByteArray("caf\xc3\xa9"), true},
        {"three-byte form", QByteArray("\xe2\x82\xac"), true},
        {"four-byte form", QByteArray("\xf0\x9f\x98\x80"), true},
        {"highest code point", QByteArray("\xf4\x8f\xbf\xbf"), true},
        {"last before the surrogates", QByteArray("\xed\x9f\xbf"), true},
        {"lone continuation byte", QByteArray("ok\x80"), false},
        {"Latin-1 byte", QByteArray("caf\xe9"), false},
        {"cut short", QByteArray("\xe2\x82"), false},
        {"cut short by the next character", QByteArray("\xe2\x82x"), false},
        {"overlong slash", QByteArray("\xc0\xaf"), false},
        {"overlong three-byte form", QByteArray("\xe0\x80\xaf"), false},
        {"overlong four-byte form", QByteArray("\xf0\x8f\xbf\xbf"), false},
        {"surrogate", QByteArray("\xed\xa0\x80"), false},
        {"past U+10FFFF", QByteArray("\xf4\x90\x80\x80"), false},
        {"byte never used", QByteArray("\xff"), false},
    };
    for (const auto& reason : reasons)
        QTest::addRow("close reason, %s", reason.name)
            << clientFrame(kFin | kClose, closePayload(1000, reason.reason)) << kRoomyLimit
            << (reason.valid ? QStringLiteral("close 1000") : kInvalidPayload) << true;
    // One byte is neither an empty body nor a whole two-byte code, so it is a protocol error
    // rather than a missing status.
    QTest::newRow("close with 1 byte") << clientFrame(kFin | kClose, QByteArray(1, '\x03'))
                                       << kRoomyLimit << kProtocolError << true;
    // Two bytes of code and 124 of reason make 126, one more than a control frame may hold.
    QTest::newRow("close of 126 bytes")
        << clientFrame(kFin | kClose, closePayload(1000, QByteArray(124, 'x'))) << kRoomyLimit
        << kProtocolError << true;
    // The ping would add a pong and the 0x83 frame, with its unassigned opcode 3, would add a
    // failure. Expecting "close 1000" alone shows that neither is acted on.
    QTest::newRow("bytes after close ignored")
        << clientFrame(kFin | kClose, closePayload(1000)) + ping + clientFrame(0x83, {})
        << kRoomyLimit << "close 1000" << true;
    // The empty third argument leaves the frame unmasked, which fails because clients must mask.
    // The valid ping behind it must go unanswered.
    QTest::newRow("bytes after a failure ignored")
        << clientFrame(kFin | kPing, "x", {}) + ping << kRoomyLimit << kProtocolError << true;

    // Framing that breaks the protocol.
    QTest::newRow("unmasked ping")
        << clientFrame(kFin | kPing, "x", {}) << kRoomyLimit << kProtocolError << true;
    QTest::newRow("unmasked text")
        << clientFrame(kFin | kText, "x", {}) << kRoomyLimit << kProtocolError << true;
    QTest::newRow("unmasked close") << clientFrame(kFin | kClose, closePayload(1000), {})
                                    << kRoomyLimit << kProtocolError << true;
    // These three bits sit between the final bit and the opcode and must be zero unless an
    // extension gives them a meaning.
    for (const quint8 reserved : {0x40, 0x20, 0x10}) {
        QTest::addRow("text with reserved bit %02x", reserved)
            << clientFrame(kFin | reserved | kText, "x") << kRoomyLimit << kProtocolError << true;
        QTest::addRow("ping with reserved bit %02x", reserved)
            << clientFrame(kFin | reserved | kPing, "x") << kRoomyLimit << kProtocolError << true;
    }
    // The first and last opcodes of both unassigned ranges: 0x3 to 0x7 for data frames, 0xB to 0xF
    // for control frames.
    for (const quint8 opcode : {0x3, 0x7, 0xB, 0xF})
        QTest::addRow("opcode %x", opcode)
            << clientFrame(kFin | opcode, "x") << kRoomyLimit << kProtocolError << true;
    // Written by hand: 82 is a final binary frame, ff the mask bit with the 64-bit length marker.
    // A length with its top bit set turns negative in a signed 64-bit integer and could pass a
    // plain "over the limit" comparison, so it has to fail as 1002, not 1009.
    QTest::newRow("64-bit length with its top bit set")
        << QByteArray::fromHex("82ff8000000000000000") + kMaskKey << kRoomyLimit << kProtocolError
        << true;

    // Data messages and their fragments.
    QTest::newRow("text asks nothing")
        << clientFrame(kFin | kText, "{\"x\":1}") + ping << kRoomyLimit << pongToPing << false;
    QTest::newRow("binary asks nothing")
        << clientFrame(kFin | kBinary, counting(40)) + ping << kRoomyLimit << pongToPing << false;
    QTest::newRow("empty text asks nothing")
        << clientFrame(kFin | kText, {}) + ping << kRoomyLimit << pongToPing << false;
    // If the reader lost count within the 300 bytes, it would take payload for a header and the
    // ping's pong would not come out.
    QTest::newRow("text with a 16-bit length skipped whole")
        << clientFrame(kFin | kText, counting(300)) + ping << kRoomyLimit << pongToPing << false;
    QTest::newRow("binary with a 64-bit length skipped whole")
        << clientFrame(kFin | kBinary, counting(70000)) + ping << kRoomyLimit << pongToPing
        << false;
    // Only the first fragment names the type; the rest are continuations, and one of them may be
    // empty without ending the message.
    QTest::newRow("fragmented text") << clientFrame(kText, "ab") + clientFrame(kContinuation, {}) +
                                            clientFrame(kFin | kContinuation, "cd") + ping
                                     << kRoomyLimit << pongToPing << false;
    // Control frames may come between fragments. The closing continuation must still find its
    // message open, or the row would end in a failure.
    QTest::newRow("ping between fragments")
        << clientFrame(kText, "ab") + clientFrame(kFin | kPing, "mid") +
               clientFrame(kFin | kContinuation, "cd")
        << kRoomyLimit << pong("mid") << false;
    QTest::newRow("new message after a fragmented one ended")
        << clientFrame(kBinary, "ab") + clientFrame(kFin | kContinuation, "cd") +
               clientFrame(kFin | kText, "ef") + ping
        << kRoomyLimit << pongToPing << false;
    QTest::newRow("continuation without a message")
        << clientFrame(kFin | kContinuation, "ab") << kRoomyLimit << kProtocolError << true;
    // The final text frame leaves no message open, so the continuation has nothing to continue.
    QTest::newRow("continuation after a whole message")
        << clientFrame(kFin | kText, "ab") + clientFrame(kFin | kContinuation, "cd") << kRoomyLimit
        << kProtocolError << true;
    // Until the final continuation arrives, a new data frame is an error, whether its type matches
    // the open message or not.
    QTest::newRow("text while a text is fragmented")
        << clientFrame(kText, "ab") + clientFrame(kFin | kText, "cd") << kRoomyLimit
        << kProtocolError << true;
    QTest::newRow("binary while a text is fragmented")
        << clientFrame(kText, "ab") + clientFrame(kFin | kBinary, "cd") << kRoomyLimit
        << kProtocolError << true;

    // The limit on a data message.
    QTest::newRow("message at the limit")
        << clientFrame(kFin | kText, counting(10)) + ping << qint64(10) << pongToPing << false;
    // 11 bytes against a limit of 10; the row above, with exactly 10, still passes.
    QTest::newRow("message over the limit")
        << clientFrame(kFin | kText, counting(11)) << qint64(10) << kTooBig << true;
    // 6 + 3 + 1 = 10, so the sum over the fragments just fits.
    QTest::newRow("fragments at the limit")
        << clientFrame(kText, counting(6)) + clientFrame(kContinuation, counting(3)) +
               clientFrame(kFin | kContinuation, counting(1)) + ping
        << qint64(10) << pongToPing << false;
    // Neither fragment is over the limit alone, but 6 + 5 = 11 is.
    QTest::newRow("fragments over the limit")
        << clientFrame(kText, counting(6)) + clientFrame(kFin | kContinuation, counting(5))
        << qint64(10) << kTooBig << true;
    // Three messages of 8 bytes, 24 in all: this passes only if the count starts again with each
    // message.
    QTest::newRow("each message measured on its own")
        << clientFrame(kText, counting(4)) + clientFrame(kFin | kContinuation, counting(4)) +
               clientFrame(kFin | kBinary, counting(8)) + clientFrame(kFin | kText, counting(8)) +
               ping
        << qint64(10) << pongToPing << false;
    // The message has 4 + 4 = 8 bytes; with the ping's 8 counted in, it would be 16 and fail.
    QTest::newRow("control frames not counted in a message")
        << clientFrame(kText, counting(4)) + clientFrame(kFin | kPing, "12345678") +
               clientFrame(kFin | kContinuation, counting(4))
        << qint64(10) << pong("12345678") << false;
    // The masked header takes 2 + 8 + 4 = 14 bytes, so only 6 of the 70000 payload bytes are
    // there. The failure must come from the announced length, without waiting for the rest.
    QTest::newRow("far over the limit, before the payload arrives")
        << clientFrame(kFin | kBinary, counting(70000)).left(20) << qint64(1000) << kTooBig << true;
}

void TestWebSocketFrames::readerRequests()
{
    QFETCH(QByteArray, stream);
    QFETCH(qint64, limit);
    QFETCH(QString, expected);
    QFETCH(bool, done);

    {
        FrameReader reader(limit);
        QList<ClientRequest> requests;
        reader.read(stream.constData(), stream.size(), requests);
        QCOMPARE(describe(requests), expected);
        QCOMPARE(reader.done(), done);
    }

    // Frames arrive in pieces of any size; one byte at a time splits every
    // header and payload at every point.
    {
        // The list is kept over all the calls, so the requests of the whole stream add up in
        // order. Reads go on after the reader is done and must then add nothing.
        FrameReader reader(limit);
        QList<ClientRequest> requests;
        for (qsizetype i = 0; i < stream.size(); ++i)
            reader.read(stream.constData() + i, 1, requests);
        QCOMPARE(describe(requests), expected);
        QCOMPARE(reader.done(), done);
    }

    // Cut in two anywhere, for the short streams.
    if (stream.size() > 400)
        return;
    // Both pieces have at least one byte. The stream is read again for each cut, so the work grows
    // with the square of its size, hence the bound of 400 bytes above.
    for (qsizetype cut = 1; cut < stream.size(); ++cut) {
        FrameReader reader(limit);
        QList<ClientRequest> requests;
        reader.read(stream.constData(), cut, requests);
        reader.read(stream.constData() + cut, stream.size() - cut, requests);
        // QVERIFY2 instead of QCOMPARE, so that the message can name the cut that failed.
        QVERIFY2(describe(requests) == expected,
                 qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(describe(requests))));
        QCOMPARE(reader.done(), done);
    }
}

// No application object is created: the tests work on byte arrays and need no event loop.
QTEST_APPLESS_MAIN(TestWebSocketFrames)
#include "tst_websocketframes.moc"
