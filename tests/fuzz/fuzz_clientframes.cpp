// A client's frames on any bytes: read whole and read in pieces (the piece
// size taken from the first byte), the reader asks the same; it asks at most
// one Close or Fail, as its last request; a pong carries at most 125 bytes;
// every close code it answers with is one a server may send.

#include "broadcast/framereader.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

constexpr qint64 kLimit = 1000; // small, so that fragmented messages reach it

QList<broadcast::ClientRequest> readInPieces(const char* bytes, qsizetype size, qsizetype piece)
{
    broadcast::FrameReader reader(kLimit);
    QList<broadcast::ClientRequest> requests;
    for (qsizetype at = 0; at < size; at += piece)
        reader.read(bytes + at, std::min(piece, size - at), requests);
    return requests;
}

bool sameRequests(const QList<broadcast::ClientRequest>& a,
                  const QList<broadcast::ClientRequest>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].code != b[i].code || a[i].payload != b[i].payload)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = 1 + data[0] % 16;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const qsizetype length = qsizetype(size - 1);

    const QList<broadcast::ClientRequest> whole = readInPieces(bytes, length, length + 1);
    const QList<broadcast::ClientRequest> pieces = readInPieces(bytes, length, piece);
    fuzz::check(sameRequests(whole, pieces), "the same requests however the bytes arrive");

    using Kind = broadcast::ClientRequest::Kind;
    for (qsizetype i = 0; i < whole.size(); ++i) {
        const broadcast::ClientRequest& request = whole[i];
        if (request.kind == Kind::Pong) {
            fuzz::check(request.payload.size() <= 125, "a pong fits a control frame");
            continue;
        }
        fuzz::check(i == whole.size() - 1, "nothing after a close or a failure");
        if (request.kind == Kind::Fail)
            fuzz::check(request.code == broadcast::FrameReader::kProtocolError ||
                            request.code == broadcast::FrameReader::kInvalidPayload ||
                            request.code == broadcast::FrameReader::kMessageTooBig,
                        "a failure closes with 1002, 1007 or 1009");
        else
            fuzz::check(request.code == 0 ||
                            (request.code >= 1000 && request.code <= 4999 && request.code != 1005 &&
                             request.code != 1006 && request.code != 1015),
                        "a close is answered with a code that may be sent");
    }
    return 0;
}
