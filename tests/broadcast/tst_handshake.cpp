/*
 * Feeds opening WebSocket handshakes to answerHandshake as plain byte arrays, with no socket, and
 * checks the outcome, the response and the number of bytes consumed. The helpers build requests by
 * changing one part of a valid example, so that a row differs from an accepted request in the
 * point it names. Data functions fill tables of such requests, and the slot of the same name
 * checks one row per run. The last test feeds the same bytes through a RequestReader in pieces and
 * expects the very answer the whole input gets, so the two ways in have to stay in step.
 */
#include "broadcast/handshake.h"
#include "clientframes.h"

#include <QList>
#include <QMultiMap>
#include <QTest>

using broadcast::answerHandshake;
using broadcast::Handshake;
using broadcast::RequestReader;

namespace {

// The accept value RFC 6455 gives for its example key.
constexpr char kExampleKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
// Base64 of the SHA-1 of the key text followed by the protocol's fixed GUID: 20 bytes of digest
// make 28 characters. Accepted rows are compared with this one value, so a row with another valid
// key would fail.
constexpr char kExampleAccept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// The opening handshake of RFC 6455, section 1.3.
QList<QByteArray> exampleLines()
{
    // Lines carry no line end, and the request line comes first: the helpers below tell it by
    // index 0. The explicit QByteArray is needed because two char pointers cannot be added.
    return {"GET /chat HTTP/1.1",
            "Host: server.example.com",
            "Upgrade: websocket",
            "Connection: Upgrade",
            QByteArray("Sec-WebSocket-Key: ") + kExampleKey,
            "Origin: http://example.com",
            "Sec-WebSocket-Protocol: chat, superchat",
            "Sec-WebSocket-Version: 13"};
}

// Each line gets the line end, and one more follows as the blank line that ends the request. With
// CRLF the example's eight lines come to 230 bytes, with LF alone to 221.
QByteArray joined(const QList<QByteArray>& lines, const QByteArray& lineEnd = "\r\n")
{
    QByteArray bytes;
    for (const QByteArray& line : lines)
        bytes += line + lineEnd;
    return bytes + lineEnd;
}

QByteArray exampleRequest(const QByteArray& lineEnd = "\r\n")
{
    return joined(exampleLines(), lineEnd);
}

// The example with the field `name` swapped for `replacement` (none: left
// out); an empty name stands for the request line.
QByteArray exampleWith(const QByteArray& name, const QList<QByteArray>& replacement)
{
    const QList<QByteArray> example = exampleLines();
    QList<QByteArray> lines;
    for (qsizetype i = 0; i < example.size(); ++i) {
        // The request line has no field name to match, which is why it is told by its index below
        // and field names are compared only from index 1 on.
        const QByteArray fieldName = example.at(i).left(example.at(i).indexOf(':'));
        const bool match =
            name.isEmpty() ? i == 0 : i > 0 && fieldName.compare(name, Qt::CaseInsensitive) == 0;
        // The replacement goes in at the place of the line it replaces, however many lines it has:
        // two Host lines make nine lines of the eight, an empty list leaves seven. A name that
        // matches no field changes nothing and gives no error, so a misspelt one would quietly
        // test the plain example.
        lines += match ? replacement : QList<QByteArray>{example.at(i)};
    }
    return joined(lines);
}

// The example with every field name in upper or in lower case.
QByteArray exampleNamesIn(bool upper)
{
    QList<QByteArray> lines = exampleLines();
    // From 1, since the request line is no field and its method is case-sensitive.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        const QByteArray name = lines[i].left(colon);
        // The colon and the value are kept as they were: changing the case of the key would change
        // the accept value.
        lines[i] = (upper ? name.toUpper() : name.toLower()) + lines[i].mid(colon);
    }
    return joined(lines);
}

// The fields of a response by lower-case name, once its status line is off.
QMultiMap<QByteArray, QByteArray> responseFields(const QByteArray& response)
{
    // A multimap, so that a field sent twice shows as two values. The tests compare the whole list
    // of values, which makes a repeated field fail as well as a wrong one.
    QMultiMap<QByteArray, QByteArray> fields;
    const QList<QByteArray> lines = response.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Splitting at LF leaves the CR on each line, and trimming takes it off.
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // Leaves out the blank line at the end, the empty piece after the last LF, and a line that
        // starts with its colon.
        if (colon > 0)
            fields.insert(line.left(colon).toLower(), line.mid(colon + 1).trimmed());
    }
    return fields;
}

// A response is whole when its header block ends, once, with its last bytes.
bool endsOnItsBlankLine(const QByteArray& response)
{
    // The first blank line must also be the last four bytes, which rules out a body after the
    // header block.
    return response.endsWith("\r\n\r\n") && response.indexOf("\r\n\r\n") == response.size() - 4;
}

// QCOMPARE compares C strings by their text, so a failed check prints "Rejected" rather than a
// bare number.
const char* outcomeName(Handshake::Outcome outcome)
{
    switch (outcome) {
    case Handshake::Outcome::Incomplete:
        return "Incomplete";
    case Handshake::Outcome::Accepted:
        return "Accepted";
    case Handshake::Outcome::Rejected:
        return "Rejected";
    }
    // Reached only by a value that is none of the enumerators. With no default case above, a
    // compiler can still warn when a new one is left out.
    return "?";
}

// A request of exactly `size` bytes, padded with a field of its own; when
// not `complete`, it stops inside that field, short of the blank line.
QByteArray paddedRequest(qsizetype size, bool complete)
{
    QByteArray head;
    for (const QByteArray& line : exampleLines())
        head += line + "\r\n";
    const QByteArray name = "X-Padding: ";
    // The four bytes are the CRLF that ends the padding field and the CRLF of the blank line.
    const qsizetype ending = complete ? 4 : 0;
    // The example's lines take 228 bytes and the field name 11, so a complete request of 1000
    // bytes gets 1000 - 228 - 11 - 4 = 757 bytes of padding. Below 243 (239 when unfinished) the
    // count would be negative, the padding empty and the request longer than asked.
    return head + name + QByteArray(size - head.size() - name.size() - ending, 'p') +
           (complete ? "\r\n\r\n" : "");
}

} // namespace

// Qt Test pairs each slot with its table by name alone: x_data() runs first, then x() once for
// each row. Renaming one without the other leaves the slot without its rows.
class TestHandshake : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data();
    void accepted();
    void incomplete_data();
    void incomplete();
    void framesLeftAfterRequest_data();
    void framesLeftAfterRequest();
    void rejected_data();
    void rejected();
    void size_data();
    void size();
    void readInPieces_data();
    void readInPieces();
};

// Rows must hold a whole request with nothing after it, since accepted() expects all of it to be
// consumed.
void TestHandshake::accepted_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("serverName");

    QTest::newRow("RFC 6455 example") << exampleRequest() << QByteArray("Vistrel/1.0");
    QTest::newRow("server name passed on") << exampleRequest() << QByteArray("another-name 2");
    QTest::newRow("field names in lower case")
        << exampleNamesIn(false) << QByteArray("Vistrel/1.0");
    QTest::newRow("field names in upper case") << exampleNamesIn(true) << QByteArray("Vistrel/1.0");
    // Both tokens are changed in one row. The second change works on the joined bytes, so its text
    // must match the example line exactly, or it would do nothing.
    QTest::newRow("tokens in other case")
        << exampleWith("Upgrade", {"Upgrade: WebSocket"})
               .replace("Connection: Upgrade", "Connection: upgrade")
        << QByteArray("Vistrel/1.0");
    QTest::newRow("Connection among other tokens")
        << exampleWith("Connection", {"Connection: keep-alive, Upgrade"})
        << QByteArray("Vistrel/1.0");
    // A field sent twice counts as one list, so the Upgrade token is found in the second line too.
    QTest::newRow("Connection tokens in two fields")
        << exampleWith("Connection", {"Connection: keep-alive", "Connection: Upgrade"})
        << QByteArray("Vistrel/1.0");
    QTest::newRow("Upgrade among other protocols")
        << exampleWith("Upgrade", {"Upgrade: h2c, websocket"}) << QByteArray("Vistrel/1.0");
    // Covers both extremes: spaces and tabs on either side of the key, and no blank at all after
    // "Host:". The accept value comes out right only if the blanks are stripped before hashing.
    QTest::newRow("values with blanks around them")
        << exampleWith("Sec-WebSocket-Key",
                       {QByteArray("Sec-WebSocket-Key:  \t") + kExampleKey + " \t"})
               .replace("Host: ", "Host:")
        << QByteArray("Vistrel/1.0");
    QTest::newRow("later HTTP/1 minor version")
        << exampleWith({}, {"GET /chat HTTP/1.2"}) << QByteArray("Vistrel/1.0");
    // Origin gives up its place here, which also shows that a request without it is accepted.
    QTest::newRow("extension offered") << exampleWith("Origin", {"Sec-WebSocket-Extensions: "
                                                                 "permessage-deflate"})
                                       << QByteArray("Vistrel/1.0");
    QTest::newRow("lines ending in LF alone") << exampleRequest("\n") << QByteArray("Vistrel/1.0");
    QTest::newRow("Chromium, no cookies") << chromiumRequest(0) << QByteArray("Vistrel/1.0");
    QTest::newRow("Chromium, 16 KB of cookies")
        << chromiumRequest(16 * 1024) << QByteArray("Vistrel/1.0");
    // Sets a floor for the whole limit: kMaxHandshakeBytes cannot drop below a request with this
    // many cookies.
    QTest::newRow("Chromium, 48 KB of cookies")
        << chromiumRequest(48 * 1024) << QByteArray("Vistrel/1.0");
    QTest::newRow("only the fields required")
        << joined({"GET / HTTP/1.1", "Host: 127.0.0.1:8080", "Upgrade: websocket",
                   "Connection: Upgrade", QByteArray("Sec-WebSocket-Key: ") + kExampleKey,
                   "Sec-WebSocket-Version: 13"})
        << QByteArray("Vistrel/1.0");
    // The empty line counts as part of the request: consumed must include its two bytes. Two such
    // lines are the most that pass; three are among the rejected rows.
    QTest::newRow("an empty line before the request")
        << "\r\n" + exampleRequest() << QByteArray("Vistrel/1.0");
    QTest::newRow("two empty lines before the request, LF alone")
        << "\n\n" + exampleRequest("\n") << QByteArray("Vistrel/1.0");
    QTest::newRow("target in absolute form")
        << exampleWith({}, {"GET http://server.example.com/chat HTTP/1.1"})
        << QByteArray("Vistrel/1.0");
    // A tab and bytes from 0x80 up are allowed in values, unlike the control bytes among the
    // rejected rows.
    QTest::newRow("tab and high bytes in field values")
        << exampleWith("Sec-WebSocket-Protocol",
                       {"Cookie: a=1;\tb=caf\xc3\xa9", "User-Agent: \x80\xff\tx"})
        << QByteArray("Vistrel/1.0");
    // An empty Host is accepted as long as the field is there; leaving the field out is refused. A
    // port may be given or not, also after a bracketed IPv6 address.
    for (const char* host : {"server.example.com:50557", "127.0.0.1", "[::1]:50557", "[fe80::1]",
                             "xn--bcher-kva.example", "a%41b", ""})
        QTest::addRow("Host: %s", host)
            << exampleWith("Host", {QByteArray("Host: ") + host}) << QByteArray("Vistrel/1.0");
    // A repeat that agrees is let through, while 0 followed by 5 is refused among the rejected
    // rows.
    QTest::newRow("the same Content-Length twice")
        << exampleWith("Sec-WebSocket-Protocol", {"Content-Length: 0", "Content-Length: 0"})
        << QByteArray("Vistrel/1.0");
}

void TestHandshake::accepted()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, serverName);

    const Handshake handshake = answerHandshake(request, serverName);
    // Checked before the rest, so that a refused request fails with its outcome and not with a
    // puzzling difference in the response.
    QCOMPARE(outcomeName(handshake.outcome), "Accepted");
    QCOMPARE(handshake.consumed, request.size());
    QVERIFY2(handshake.response.startsWith("HTTP/1.1 101 Switching Protocols\r\n"),
             handshake.response.constData());
    QVERIFY2(endsOnItsBlankLine(handshake.response), handshake.response.constData());

    const QMultiMap<QByteArray, QByteArray> fields = responseFields(handshake.response);
    // Comparing with a list of one value also demands that the field appears exactly once.
    QCOMPARE(fields.values("upgrade"), QList<QByteArray>{"websocket"});
    QCOMPARE(fields.values("connection"), QList<QByteArray>{"Upgrade"});
    QCOMPARE(fields.values("sec-websocket-accept"), QList<QByteArray>{kExampleAccept});
    QCOMPARE(fields.values("server"), QList<QByteArray>{serverName});
    // Nothing of the sort is agreed to: a client reading either field would
    // expect a subprotocol, or compressed frames the reader refuses.
    QVERIFY(!fields.contains("sec-websocket-protocol"));
    QVERIFY(!fields.contains("sec-websocket-extensions"));
}

// The row must be a complete request: incomplete() cuts it short itself.
void TestHandshake::incomplete_data()
{
    QTest::addColumn<QByteArray>("request");

    QTest::newRow("lines ending in CRLF") << exampleRequest();
    QTest::newRow("lines ending in LF alone") << exampleRequest("\n");
}

void TestHandshake::incomplete()
{
    QFETCH(QByteArray, request);

    // Every piece of the request short of its end.
    for (qsizetype size = 0; size < request.size(); ++size) {
        // From nothing at all up to one byte short: for the CRLF example that is 0 to 229 bytes,
        // the last of them ending in CR LF CR.
        const Handshake handshake = answerHandshake(request.left(size), "Vistrel/1.0");
        QVERIFY2(handshake.outcome == Handshake::Outcome::Incomplete,
                 qPrintable(QStringLiteral("%1 bytes: %2")
                                .arg(size)
                                .arg(QLatin1String(outcomeName(handshake.outcome)))));
        // Nothing is answered and nothing consumed, so the same bytes can be offered again with
        // more behind them.
        QVERIFY(handshake.response.isEmpty());
        QCOMPARE(handshake.consumed, qsizetype(0));
    }
}

void TestHandshake::framesLeftAfterRequest_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("after");

    // A masked ping, "hi", as a client may send it right behind the request.
    const QByteArray ping = QByteArray::fromHex("898237fa213d5f93");
    // In the ping, 0x89 is a final ping frame and 0x82 the mask bit with a length of 2. The mask
    // is 37 fa 21 3d, so 5f ^ 37 = 68 is 'h' and 93 ^ fa = 69 is 'i'.
    QTest::newRow("a frame") << exampleRequest() << ping;
    QTest::newRow("a frame after LF lines") << exampleRequest("\n") << ping;
    // Blank lines of the other kind, in the bytes behind the request: a search for either ending
    // over the whole input, or for the last one, would end the request in the wrong place.
    QTest::newRow("bytes holding a bare blank line") << exampleRequest() << QByteArray("x\n\ny");
    QTest::newRow("bytes holding a blank line, after LF lines")
        << exampleRequest("\n") << QByteArray("x\r\n\r\ny");
    QTest::newRow("a second request") << exampleRequest() << exampleRequest();
}

void TestHandshake::framesLeftAfterRequest()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, after);

    const Handshake handshake = answerHandshake(request + after, "Vistrel/1.0");
    QCOMPARE(outcomeName(handshake.outcome), "Accepted");
    // Counts only the request: with the CRLF example and the 8-byte ping, 230 of 238 bytes. One
    // byte more or less would put the frame reader out of step.
    QCOMPARE(handshake.consumed, request.size());
    QCOMPARE(responseFields(handshake.response).values("sec-websocket-accept"),
             QList<QByteArray>{kExampleAccept});
}

// Each row spoils one thing in a request that is otherwise the example. The fields are written as
// "Name: value", the form rejected() takes apart.
void TestHandshake::rejected_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QByteArrayList>("fields"); // ones the response must carry

    const QByteArray badRequest = "HTTP/1.1 400 Bad Request";
    const QByteArray key = "Sec-WebSocket-Key";

    // A 405 has to name the methods that are allowed, hence the field to look for.
    QTest::newRow("POST") << exampleWith({}, {"POST /chat HTTP/1.1"})
                          << QByteArray("HTTP/1.1 405 Method Not Allowed")
                          << QByteArrayList{"Allow: GET, HEAD", "Connection: close"};
    QTest::newRow("HTTP/1.0") << exampleWith({}, {"GET /chat HTTP/1.0"}) << badRequest
                              << QByteArrayList();
    QTest::newRow("request line without a version")
        << exampleWith({}, {"GET /chat"}) << badRequest << QByteArrayList();
    QTest::newRow("no Host") << exampleWith("Host", {}) << badRequest << QByteArrayList();
    QTest::newRow("two Host fields")
        << exampleWith("Host", {"Host: server.example.com", "Host: other.example.com"})
        << badRequest << QByteArrayList();
    QTest::newRow("no Upgrade") << exampleWith("Upgrade", {}) << badRequest << QByteArrayList();
    QTest::newRow("Upgrade to another protocol")
        << exampleWith("Upgrade", {"Upgrade: h2c"}) << badRequest << QByteArrayList();
    // Starts with the right name, so a comparison by prefix would let it pass. "Upgraded" below
    // does the same for Connection.
    QTest::newRow("Upgrade to a longer name")
        << exampleWith("Upgrade", {"Upgrade: websockets"}) << badRequest << QByteArrayList();
    QTest::newRow("no Connection")
        << exampleWith("Connection", {}) << badRequest << QByteArrayList();
    QTest::newRow("Connection without Upgrade")
        << exampleWith("Connection", {"Connection: keep-alive"}) << badRequest << QByteArrayList();
    QTest::newRow("Connection naming a longer token")
        << exampleWith("Connection", {"Connection: keep-alive, Upgraded"}) << badRequest
        << QByteArrayList();
    QTest::newRow("no key") << exampleWith(key, {}) << badRequest << QByteArrayList();
    QTest::newRow("empty key") << exampleWith(key, {key + ":"}) << badRequest << QByteArrayList();
    // Both keys are well formed, so it is the repeat itself that is refused and not a bad value.
    QTest::newRow("two keys") << exampleWith(key, {key + ": " + kExampleKey,
                                                   key + ": AQIDBAUGBwgJCgsMDQ4PEA=="})
                              << badRequest << QByteArrayList();
    QTest::newRow("key of 15 bytes")
        << exampleWith(key, {key + ": AQIDBAUGBwgJCgsMDQ4P"}) << badRequest << QByteArrayList();
    // Just as long as a good key, 24 characters, but with one '=' instead of two it holds 17
    // bytes. Counting characters alone would not catch it.
    QTest::newRow("key of 17 bytes")
        << exampleWith(key, {key + ": AQIDBAUGBwgJCgsMDQ4PEBE="}) << badRequest << QByteArrayList();
    // QByteArray::fromBase64 skips characters outside the alphabet unless told otherwise, and
    // would still get 16 bytes out of this key. The same goes for the blank in the next row.
    QTest::newRow("key not base64")
        << exampleWith(key, {key + ": dGhlIHNhbXBsZSBub25jZQ!!"}) << badRequest << QByteArrayList();
    QTest::newRow("key with a blank inside")
        << exampleWith(key, {key + ": dGhlIHNhbXBs ZSBub25jZQ=="}) << badRequest
        << QByteArrayList();
    // Base64 as RFC 4648 writes it: 16 bytes always take 24 characters.
    QTest::newRow("key without its padding")
        << exampleWith(key, {key + ": dGhlIHNhbXBsZSBub25jZQ"}) << badRequest << QByteArrayList();
    QTest::newRow("field line without a name")
        << exampleWith("Origin", {": http://example.com"}) << badRequest << QByteArrayList();
    QTest::newRow("blank before the colon")
        << exampleWith("Host", {"Host : server.example.com"}) << badRequest << QByteArrayList();
    QTest::newRow("blank inside a field name")
        << exampleWith("Origin", {"Sec WebSocket: x"}) << badRequest << QByteArrayList();
    QTest::newRow("field line without a colon")
        << exampleWith("Origin", {"Origin example.com"}) << badRequest << QByteArrayList();
    QTest::newRow("three empty lines before the request")
        << "\r\n\r\n\r\n" + exampleRequest() << badRequest << QByteArrayList();
    // A line holding a space is not empty, so it is not skipped but taken for the request line.
    QTest::newRow("a line of blanks before the request")
        << " \r\n" + exampleRequest() << badRequest << QByteArrayList();
    QTest::newRow("absolute form with a user")
        << exampleWith({}, {"GET http://me@server.example.com/chat HTTP/1.1"}) << badRequest
        << QByteArrayList();
    // The length is given because a plain literal would stop at the NUL: 3 + 1 + 5 + 18 = 27
    // bytes.
    QTest::newRow("NUL in a field name")
        << exampleWith("Origin", {QByteArray("Ori\0gin: http://example.com", 27)}) << badRequest
        << QByteArrayList();
    // The bad character comes after 42 good ones, so checking only the start of a name is not
    // enough.
    QTest::newRow("separator in a long field name")
        << exampleWith("Origin", {"X-" + QByteArray(40, 'a') + "(b): x"}) << badRequest
        << QByteArrayList();
    QTest::newRow("CR inside a field name")
        << exampleWith("Origin", {"Ori\rgin: http://example.com"}) << badRequest
        << QByteArrayList();
    // Among them a port over 65535, a port with the letter o in it, a bracket left open and a port
    // without a host.
    for (const char* host :
         {"a b", "server.example.com/chat", "server.example.com:99999", "server.example.com:8o",
          "[::1", "[not:an:address]:80", "a@b", ":80", "a:b:c", "%zz"})
        QTest::addRow("Host: %s", host)
            << exampleWith("Host", {QByteArray("Host: ") + host}) << badRequest << QByteArrayList();
    // In absolute form the host and port stand in the target, and are held to rules like those of
    // the Host field although the Host line itself is good.
    QTest::newRow("absolute form with port 99999")
        << exampleWith({}, {"GET http://server.example.com:99999/chat HTTP/1.1"}) << badRequest
        << QByteArrayList();
    QTest::newRow("absolute form with a blank host")
        << exampleWith({}, {"GET http://:80/chat HTTP/1.1"}) << badRequest << QByteArrayList();
    QTest::newRow("absolute form without a host")
        << exampleWith({}, {"GET http:///chat HTTP/1.1"}) << badRequest << QByteArrayList();
    QTest::newRow("two Content-Length values")
        << exampleWith("Sec-WebSocket-Protocol", {"Content-Length: 0", "Content-Length: 5"})
        << badRequest << QByteArrayList();
    // The values disagree within a single line, so comparing one line with the next would miss it.
    QTest::newRow("two Content-Length values in one field")
        << exampleWith("Sec-WebSocket-Protocol", {"Content-Length: 5, 6"}) << badRequest
        << QByteArrayList();
    // A control byte in any field's value, read or only passed over.
    const QList<QPair<const char*, QByteArray>> controls = {{"NUL", QByteArray("\0y", 2)},
                                                            {"ESC", "\x1b[31m"},
                                                            {"DEL", "\x7fy"},
                                                            {"bare CR", "a\rb"},
                                                            {"CR before the CRLF", "a\r"}};
    for (const auto& [name, bytes] : controls) {
        // Either field takes Origin's place, so there is one bad line at a time. In the last kind
        // the value ends in CR and the line in CRLF, which gives CR CR LF: only the CR next to the
        // LF belongs to the line end.
        for (const char* field : {"Origin", "Cookie"})
            QTest::addRow("%s in %s", name, field)
                << exampleWith("Origin", {field + QByteArray(": x") + bytes}) << badRequest
                << QByteArrayList();
    }
    // What is required is named: the protocol, its version, and in
    // Connection the Upgrade field, which is not to be passed on.
    const QByteArrayList upgradeRequired = {"Upgrade: websocket", "Sec-WebSocket-Version: 13",
                                            "Connection: Upgrade, close"};
    // The whole value must be 13: "13x" begins with the right number and is still refused. These
    // get 426 and not 400, since the client can try again with the version named.
    for (const char* version : {"8", "14", "", "13x"})
        QTest::addRow("version \"%s\"", version)
            << exampleWith("Sec-WebSocket-Version",
                           {QByteArray("Sec-WebSocket-Version: ") + version})
            << QByteArray("HTTP/1.1 426 Upgrade Required") << upgradeRequired;
    QTest::newRow("no version") << exampleWith("Sec-WebSocket-Version", {})
                                << QByteArray("HTTP/1.1 426 Upgrade Required") << upgradeRequired;
}

void TestHandshake::rejected()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    QFETCH(QByteArrayList, fields);

    const Handshake handshake = answerHandshake(request, "Vistrel/1.0");
    QCOMPARE(outcomeName(handshake.outcome), "Rejected");
    const QByteArray& response = handshake.response;
    QCOMPARE(response.left(response.indexOf("\r\n")), statusLine);
    QVERIFY2(endsOnItsBlankLine(response), response.constData());

    const QMultiMap<QByteArray, QByteArray> got = responseFields(response);
    // An accept value in a refusal could make the client believe that the connection was upgraded.
    QVERIFY(!got.contains("sec-websocket-accept"));
    // The response has no body, so a length, if given, must say so.
    for (const QByteArray& length : got.values("content-length"))
        QCOMPARE(length, QByteArray("0"));
    // Split at the first colon and compared as one whole value: "Connection: Upgrade, close" must
    // arrive as a single field, in that order, not as two.
    for (const QByteArray& field : fields) {
        const qsizetype colon = field.indexOf(':');
        QCOMPARE(got.values(field.left(colon).toLower()),
                 QList<QByteArray>{field.mid(colon + 1).trimmed()});
    }
}

void TestHandshake::size_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("outcome");
    QTest::addColumn<QByteArray>("statusLine");

    // The limit covers the request up to and including its blank line, and the rows below sit
    // right on either side of it.
    const qsizetype limit = broadcast::kMaxHandshakeBytes;
    const QByteArray tooLarge = "HTTP/1.1 431 Request Header Fields Too Large";

    QTest::newRow("whole, at the limit") << paddedRequest(limit, true) << QByteArray("Accepted")
                                         << QByteArray("HTTP/1.1 101 Switching Protocols");
    QTest::newRow("whole, a byte over the limit")
        << paddedRequest(limit + 1, true) << QByteArray("Rejected") << tooLarge;
    // One more byte could still complete it within the limit, so it has to wait. At the limit
    // itself no end can fit any more, and waiting would be pointless.
    QTest::newRow("unfinished, a byte short of the limit")
        << paddedRequest(limit - 1, false) << QByteArray("Incomplete") << QByteArray();
    QTest::newRow("unfinished at the limit")
        << paddedRequest(limit, false) << QByteArray("Rejected") << tooLarge;
    QTest::newRow("unfinished, far over the limit")
        << paddedRequest(4 * limit, false) << QByteArray("Rejected") << tooLarge;
    QTest::newRow("Chromium, cookies past the limit")
        << chromiumRequest(limit) << QByteArray("Rejected") << tooLarge;

    // What is kept of a request (its line and the fields the server reads)
    // has a smaller limit of its own; anything else is only counted.
    const qsizetype kept = RequestReader::kMaxKeptBytes;
    const QByteArray accepted = "HTTP/1.1 101 Switching Protocols";
    // Room left for the example's other kept fields, its Origin among them.
    QTest::newRow("a long target")
        << exampleWith({}, {"GET /" + QByteArray(kept - 200, 't') + " HTTP/1.1"})
        << QByteArray("Accepted") << accepted;
    // The target alone fills what may be kept, and the method and version come on top.
    QTest::newRow("a target longer than what is kept")
        << exampleWith({}, {"GET /" + QByteArray(kept, 't') + " HTTP/1.1"})
        << QByteArray("Rejected") << tooLarge;
    QTest::newRow("a Host longer than what is kept")
        << exampleWith("Host", {"Host: " + QByteArray(kept, 'h')}) << QByteArray("Rejected")
        << tooLarge;
    // The line has no end yet: the refusal must come while it is still arriving, or a sender could
    // make the reader keep ever more of it.
    QTest::newRow("a Host longer than what is kept, unfinished")
        << QByteArray("GET / HTTP/1.1\r\nHost: " + QByteArray(kept, 'h')) << QByteArray("Rejected")
        << tooLarge;
    QList<QByteArray> manyConnections;
    // No single line is long here. What is kept has to be counted over all the repeats of a field,
    // not for each line.
    for (int i = 0; i < 3000; ++i)
        manyConnections += "Connection: Upgrade";
    QTest::newRow("repeated Connection fields past what is kept")
        << exampleWith("Connection", manyConnections) << QByteArray("Rejected") << tooLarge;
    QList<QByteArray> emptyUpgrades{"Upgrade: websocket"};
    // Each would add a separator to the list: within the whole limit, past what is kept.
    for (int i = 0; i < kept / 2; ++i)
        emptyUpgrades += "Upgrade:";
    // An empty "Upgrade:" line takes 10 bytes, so kept / 2 of them come to five times
    // kMaxKeptBytes. If that constant grew past about a fifth of the whole limit, this row would
    // still get its 431, but for the wrong limit.
    QTest::newRow("repeated empty Upgrade fields past what is kept")
        << exampleWith("Upgrade", emptyUpgrades) << QByteArray("Rejected") << tooLarge;
    // Half the limit goes into the name of a field the server does not read, which must not count
    // against what is kept.
    QTest::newRow("long field names are only counted")
        << exampleWith("Origin", {"X-" + QByteArray(limit / 2, 'n') + ": x"})
        << QByteArray("Accepted") << accepted;

    // A line that is not a field is answered at once, without waiting for
    // the end of the request.
    QTest::newRow("a bad line, the end still to come")
        << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nno colon here\r\nCookie: a=")
        << QByteArray("Rejected") << QByteArray("HTTP/1.1 400 Bad Request");
}

void TestHandshake::size()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, outcome);
    QFETCH(QByteArray, statusLine);

    const Handshake handshake = answerHandshake(request, "Vistrel/1.0");
    QCOMPARE(outcomeName(handshake.outcome), outcome.constData());
    const QByteArray& response = handshake.response;
    // An incomplete request has an empty response, from which this takes an empty status line, as
    // its row expects.
    QCOMPARE(response.left(response.indexOf("\r\n")), statusLine);
    if (!response.isEmpty())
        QVERIFY2(endsOnItsBlankLine(response), response.constData());
}

// Rows need a final outcome, accepted or rejected, since readInPieces() refuses Incomplete. They
// are chosen for what the reader must remember from one piece to the next.
void TestHandshake::readInPieces_data()
{
    QTest::addColumn<QByteArray>("request");

    QTest::newRow("RFC 6455 example") << exampleRequest();
    QTest::newRow("lines ending in LF alone") << exampleRequest("\n");
    QTest::newRow("Chromium, 48 KB of cookies") << chromiumRequest(48 * 1024);
    QTest::newRow("Chromium, cookies past the limit")
        << chromiumRequest(broadcast::kMaxHandshakeBytes);
    QTest::newRow("a bad line") << exampleWith("Origin", {"Origin example.com"});
    QTest::newRow("a bad field name") << exampleWith("Origin", {"Sec WebSocket: x"});
    QTest::newRow("version 8") << exampleWith("Sec-WebSocket-Version",
                                              {"Sec-WebSocket-Version: 8"});
    // Two empty lines with different ends, and below it three: the count has to carry over between
    // reads.
    QTest::newRow("empty lines first") << "\r\n\n" + exampleRequest();
    QTest::newRow("too many empty lines first") << "\r\n\n\r\n" + exampleRequest();
    QTest::newRow("a control byte far into a passed-over field") << exampleWith(
        "Origin", {"Cookie: " + QByteArray(5000, 'c') + "\x01" + QByteArray(5000, 'c')});
    // Read byte by byte, the CR is the last thing seen, and only the next read tells whether it
    // ends the line or spoils it. The row after this one has the same length of value with a
    // proper CRLF.
    QTest::newRow("a CR followed by more, far into a passed-over field")
        << exampleWith("Origin", {"Cookie: " + QByteArray(4095, 'c') + "\rc"});
    QTest::newRow("CRLF ends of a long passed-over field")
        << exampleWith("Origin", {"Cookie: " + QByteArray(4095, 'c'), "X-Other: y"});
}

void TestHandshake::readInPieces()
{
    QFETCH(QByteArray, request);

    // A frame right behind the request, which the reader must leave alone.
    const QByteArray input = request + clientFrame(0x89, "after");
    // The answer to the whole input at once is what each way of cutting it up is measured against.
    const Handshake whole = answerHandshake(input, "Vistrel/1.0");
    QVERIFY(whole.outcome != Handshake::Outcome::Incomplete);
    // Declared as qsizetype so that qMin below gets two arguments of one type.
    for (const qsizetype piece : {1, 2, 7, 100, 4096}) {
        // A new reader for each piece size, as it carries its state from read to read.
        RequestReader reader;
        qsizetype at = 0;
        // read() returns how many bytes it took, which may be fewer than it was offered. In pieces
        // of 100 the 230-byte example takes 100, 100 and then only 30, and the frame behind it
        // stays untouched.
        while (at < input.size() && reader.status() == RequestReader::Status::Incomplete)
            at += reader.read(input.constData() + at, qMin(piece, input.size() - at));
        const Handshake handshake = answerHandshake(reader, "Vistrel/1.0");
        QCOMPARE(outcomeName(handshake.outcome), outcomeName(whole.outcome));
        QCOMPARE(handshake.response, whole.response);
        // Holds for refusals too: where the reader gives up must depend on the bytes alone and not
        // on how they were cut.
        QCOMPARE(handshake.consumed, whole.consumed);
        // What it took is where it stopped reading.
        QCOMPARE(at, whole.consumed);
    }
}

// Creates no application object, which is enough for plain function calls. A test that needs an
// event loop or timers would need another main. The .moc include is there because the Q_OBJECT
// class is defined in a source file.
QTEST_APPLESS_MAIN(TestHandshake)
#include "tst_handshake.moc"
