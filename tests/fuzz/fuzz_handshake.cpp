// The opening handshake on any bytes: an incomplete request gets no answer
// and is short of the limit; any other gets one whole HTTP response, whose
// only varying part, the accept value, is plain base64; what the request
// took up is a prefix of the input, and bytes after it change nothing; read
// in pieces (their size taken from the first byte), the answer is the same.

#include "broadcast/handshake.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

const QByteArray kServer = "Telmora Vistrel";

bool isBase64(const QByteArray& text)
{
    for (const char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/' || c == '='))
            return false;
    }
    return !text.isEmpty();
}

// The answer with its Date field's value, which changes every second, left out.
QByteArray undated(QByteArray answer)
{
    const qsizetype at = answer.indexOf("\r\nDate: ");
    if (at >= 0)
        answer.remove(at + 8, answer.indexOf('\r', at + 2) - at - 8);
    return answer;
}

QString shown(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.left(300));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Outcome = broadcast::Handshake::Outcome;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const broadcast::Handshake got = broadcast::answerHandshake(input, kServer);

    if (got.outcome == Outcome::Incomplete) {
        fuzz::check(got.response.isEmpty() && got.consumed == 0, "no answer while incomplete");
        fuzz::check(input.size() < broadcast::kMaxHandshakeBytes,
                    "incomplete only below the limit");
        return 0;
    }
    fuzz::check(got.consumed > 0 && got.consumed <= input.size(), "the request is in the input");
    fuzz::check(got.response.startsWith("HTTP/1.1 ") && got.response.endsWith("\r\n\r\n") &&
                    got.response.count("\r\n\r\n") == 1,
                "one whole response", shown(got.response));
    if (got.outcome == Outcome::Accepted) {
        const QList<QByteArray> lines = got.response.chopped(4).split('\n');
        fuzz::check(lines.size() == 8 && lines[0] == "HTTP/1.1 101 Switching Protocols\r" &&
                        lines[3].startsWith("Sec-WebSocket-Accept: ") &&
                        lines[6].startsWith("Date: ") && lines[7] == "Server: " + kServer,
                    "the response of an upgrade", shown(got.response));
        fuzz::check(isBase64(lines[3].mid(22).chopped(1)), "the accept value is base64",
                    shown(lines[3]));
    } else {
        fuzz::check(!got.response.startsWith("HTTP/1.1 101"), "a rejection is no upgrade");
        fuzz::check(got.response.endsWith("\r\nServer: " + kServer + "\r\n\r\n") &&
                        got.response.contains("\r\nDate: ") &&
                        got.response.contains("\r\nCache-Control: no-store\r\n"),
                    "a rejection carries the fields of every answer", shown(got.response));
        // A 405 names the methods as the plain answers do.
        fuzz::check(got.response.startsWith("HTTP/1.1 405") ==
                        got.response.contains("\r\nAllow: GET, HEAD\r\n"),
                    "the same Allow with every 405", shown(got.response));
    }

    // However the bytes arrive, the reader stops at the same place.
    const qsizetype piece = input.isEmpty() ? 1 : 1 + quint8(input.at(0)) % 64;
    broadcast::RequestReader reader;
    qsizetype at = 0;
    while (at < input.size() && reader.status() == broadcast::RequestReader::Status::Incomplete)
        at += reader.read(input.constData() + at, std::min(piece, input.size() - at));
    const broadcast::Handshake inPieces = broadcast::answerHandshake(reader, kServer);
    fuzz::check(inPieces.outcome == got.outcome &&
                    undated(inPieces.response) == undated(got.response) &&
                    inPieces.consumed == got.consumed && at == got.consumed,
                "the same answer however the bytes arrive", shown(input));

    // What follows the request (the first frames) is not part of it.
    const broadcast::Handshake again =
        broadcast::answerHandshake(input.left(got.consumed) + "\x81\x85tail\r\n\r\n", kServer);
    fuzz::check(again.outcome == got.outcome && undated(again.response) == undated(got.response) &&
                    again.consumed == got.consumed,
                "bytes after the request change nothing", shown(input));
    return 0;
}
