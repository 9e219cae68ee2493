/*
 * Checks how a request's bytes turn into a whole HTTP answer, with no socket or event loop
 * involved. Each test hands bytes to answer(), which runs them through a RequestReader and passes
 * a complete request to answerPlainRequest() together with a table of resources. The response
 * comes back as one byte string, which parse() splits so that status line, fields and body can be
 * compared apart. A result of nullopt means the bytes are left alone, and the tests hold that
 * nothing was consumed then.
 */
#include "broadcast/httpresponses.h"
#include "broadcast/requestreader.h"
#include "tests/support/gunzipped.h"

#include <QtTest>

#include <algorithm>

using namespace broadcast;

namespace {

const QByteArray kPage = "<!doctype html><p>hello</p>\n";

// The closure keeps the bare pointer, so the counter must outlive the returned table; null means
// nobody counts. The page has a fixed body and no render function, the metrics the reverse.
HttpResources resources(int* renders = nullptr)
{
    HttpResources served;
    served.insert("/", HttpResource{"text/html; charset=utf-8", kPage, {}});
    served.insert("/metrics",
                  HttpResource{"text/plain; version=0.0.4; charset=utf-8", {}, [renders] {
                                   if (renders)
                                       ++*renders;
                                   return QByteArray("up 1\n");
                               }});
    return served;
}

// The response split at its blank line; fields by lower-case name.
struct Parsed
{
    QByteArray statusLine;
    // Insertion replaces, so of a field sent twice only the last value is seen here.
    QHash<QByteArray, QByteArray> fields;
    QByteArray body;
};

Parsed parse(const QByteArray& response)
{
    Parsed parsed;
    const qsizetype end = response.indexOf("\r\n\r\n");
    // Without a blank line the result stays empty, and a test fails at its comparison of the
    // status line.
    if (end < 0)
        return parsed;
    // Splitting at the line feed leaves a carriage return at the end of each line but the last;
    // trimmed() takes it off.
    const QList<QByteArray> lines = response.left(end).split('\n');
    parsed.statusLine = lines.first().trimmed();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // The first colon ends the name, so a value with colons of its own, such as the time in
        // Date, stays whole.
        const qsizetype colon = lines.at(i).indexOf(':');
        parsed.fields.insert(lines.at(i).left(colon).toLower(),
                             lines.at(i).mid(colon + 1).trimmed());
    }
    parsed.body = response.mid(end + 4);
    return parsed;
}

// The status line and the fields but the date, by name, to compare two answers by.
QByteArray undatedHead(Parsed parsed)
{
    // Two answers may fall in different seconds. The argument is a copy, so the caller's fields
    // keep their date.
    parsed.fields.remove("date");
    QByteArrayList lines;
    for (auto field = parsed.fields.cbegin(); field != parsed.fields.cend(); ++field)
        lines.append(field.key() + ": " + field.value());
    // QHash has no fixed order, so equal fields could otherwise give different text.
    std::sort(lines.begin(), lines.end());
    return parsed.statusLine + '\n' + lines.join('\n');
}

// The answer to the request at the start of `received`, read as the
// connection reads it; `consumed` is set to the bytes of its head.
std::optional<HttpAnswer> answer(const QByteArray& received, const HttpResources& served,
                                 const QByteArray& serverName, qsizetype& consumed)
{
    // A new reader for each call: nothing is remembered of earlier bytes, so an unfinished request
    // has to be passed again from its start.
    RequestReader reader;
    const qsizetype used = reader.read(received.constData(), received.size());
    // This covers a head still waiting for more as well as one the reader rejects; callers cannot
    // tell the two apart.
    if (reader.status() != RequestReader::Status::Complete)
        return std::nullopt;
    const std::optional<HttpAnswer> answered =
        answerPlainRequest(reader.request(), served, serverName);
    // Without an answer `consumed` keeps the caller's value, which notOurs() relies on.
    if (answered)
        consumed = used;
    return answered;
}

// `more` takes the place of the default Host line rather than following it, so callers who pass
// fields must name the host themselves, and end each field with CRLF. That is how the rows for a
// missing or doubled Host are made.
QByteArray get(const QByteArray& target, const QByteArray& more = "Host: x\r\n")
{
    return "GET " + target + " HTTP/1.1\r\n" + more + "\r\n";
}

// An exposition the size of a large host's: every CPU's series, with their
// HELP and TYPE lines.
QByteArray exposition()
{
    // Seven modes with two comment lines and 48 series each make 350 lines. The text is the same
    // on every call: for "user" on CPU 0 the sum is 12345.67 + 0 + 4 = 12349.67, which number()
    // writes with six significant digits as 12349.7.
    QByteArray text;
    for (const char* mode : {"user", "nice", "system", "idle", "iowait", "irq", "softirq"}) {
        text += QByteArray("# HELP vistrel_cpu_seconds_total Time each CPU spent in a mode.\n"
                           "# TYPE vistrel_cpu_seconds_total counter\n");
        for (int cpu = 0; cpu < 48; ++cpu)
            text += "vistrel_cpu_seconds_total{cpu=\"" + QByteArray::number(cpu) + "\",mode=\"" +
                    mode + "\"} " + QByteArray::number(12345.67 + cpu * 31.7 + qstrlen(mode)) +
                    "\n";
    }
    return text;
}

// The resources with the metrics gzipped for clients that accept it.
HttpResources gzipResources(const QByteArray& metrics)
{
    // The entry already exists, so the two assignments below change how it is rendered and sent
    // but leave its content type alone.
    HttpResources served = resources();
    served["/metrics"].render = [metrics] { return metrics; };
    served["/metrics"].compression = Compression::GzipWhenAccepted;
    return served;
}

} // namespace

// Each _data slot fills the table for the test named like it, which Qt Test then runs once per
// row. The class has no fields and each test builds its own resources, so the tests do not depend
// on their order.
class TestHttpResponses : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void notOurs_data();
    void notOurs();
    void pipelinedRequestsOneAtATime();
    void rendersForEveryRequest();
    void headMatchesGet();
    void resourceFieldsGoWithItsAnswers();
    void metricsGzippedWhenAccepted_data();
    void metricsGzippedWhenAccepted();
    void pageAndRefusalsStayPlain();
};

// The expected body is what travels in the response, hence empty for each HEAD. `close` is held
// against both the flag returned to the caller and the Connection field the client sees.
void TestHttpResponses::answers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("close");

    const QByteArray html = "text/html; charset=utf-8";
    const QByteArray text = "text/plain; charset=utf-8";
    const QByteArray metrics = "text/plain; version=0.0.4; charset=utf-8";
    const QByteArray ok = "HTTP/1.1 200 OK";
    const QByteArray notFound = "HTTP/1.1 404 Not Found";
    const QByteArray notAllowed = "HTTP/1.1 405 Method Not Allowed";
    const QByteArray bad = "HTTP/1.1 400 Bad Request";

    QTest::newRow("page") << get("/") << ok << html << kPage << false;
    // The query takes no part in finding the resource: "/?token=abc%20d" is looked up as "/".
    QTest::newRow("page with a token") << get("/?token=abc%20d") << ok << html << kPage << false;
    QTest::newRow("metrics") << get("/metrics") << ok << metrics << QByteArray("up 1\n") << false;
    QTest::newRow("metrics with a query")
        << get("/metrics?x=1") << ok << metrics << QByteArray("up 1\n") << false;
    QTest::newRow("head of the page")
        << QByteArray("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n") << ok << html << QByteArray() << false;
    // Lines may end in a line feed alone; the answer still uses CRLF, without which parse() would
    // find no blank line.
    QTest::newRow("bare line feeds") << QByteArray("GET /metrics HTTP/1.1\nHost: x\n\n") << ok
                                     << metrics << QByteArray("up 1\n") << false;
    // Only an upgrade to WebSocket is handed on; any other protocol offered here is passed over
    // and the request answered as usual.
    QTest::newRow("other upgrade ignored")
        << get("/", "Host: x\r\nUpgrade: h2c\r\n") << ok << html << kPage << false;
    // HTTP/1.1 keeps the connection unless "close" is among the listed options, in any case;
    // HTTP/1.0 closes it unless keep-alive is asked for. HTTP/1.0 also needs no Host, and is still
    // answered with an HTTP/1.1 status line.
    QTest::newRow("close asked") << get("/", "Host: x\r\nConnection: close\r\n") << ok << html
                                 << kPage << true;
    QTest::newRow("close among others")
        << get("/", "Host: x\r\nConnection: TE, Close\r\n") << ok << html << kPage << true;
    QTest::newRow("HTTP/1.0") << QByteArray("GET / HTTP/1.0\r\n\r\n") << ok << html << kPage
                              << true;
    QTest::newRow("HTTP/1.0 keep-alive")
        << QByteArray("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << ok << html << kPage
        << false;
    // The four bytes announced would arrive where the next request is expected, so the connection
    // has to close after the answer. With a length of 0 nothing follows and it can stay open.
    QTest::newRow("a body we do not read")
        << get("/", "Host: x\r\nContent-Length: 4\r\n") << ok << html << kPage << true;
    QTest::newRow("an empty body")
        << get("/", "Host: x\r\nContent-Length: 0\r\n") << ok << html << kPage << false;

    QTest::newRow("unknown path") << get("/index.html") << notFound << text
                                  << QByteArray("Not Found\n") << false;
    // Paths are compared byte for byte. "/%6detrics" would decode to "/metrics" and "/../metrics"
    // would reduce to it, yet neither is found.
    QTest::newRow("case matters") << get("/METRICS") << notFound << text
                                  << QByteArray("Not Found\n") << false;
    QTest::newRow("escaped path is not decoded")
        << get("/%6detrics") << notFound << text << QByteArray("Not Found\n") << false;
    QTest::newRow("dot segments") << get("/../metrics") << notFound << text
                                  << QByteArray("Not Found\n") << false;
    QTest::newRow("unknown path, head") << QByteArray("HEAD /x HTTP/1.1\r\nHost: x\r\n\r\n")
                                        << notFound << text << QByteArray() << false;

    // The method is judged before the path, so PUT of an unknown path gives 405 and not 404.
    // Method names are case-sensitive, which makes "get" just another method that is not allowed.
    // Unlike a 404, these answers close the connection.
    QTest::newRow("POST") << QByteArray("POST /metrics HTTP/1.1\r\nHost: x\r\n\r\n") << notAllowed
                          << text << QByteArray("Method Not Allowed\n") << true;
    QTest::newRow("PUT of an unknown path")
        << QByteArray("PUT /x HTTP/1.1\r\nHost: x\r\n\r\n") << notAllowed << text
        << QByteArray("Method Not Allowed\n") << true;
    QTest::newRow("OPTIONS *") << QByteArray("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n") << notAllowed
                               << text << QByteArray("Method Not Allowed\n") << true;
    QTest::newRow("lower-case get") << QByteArray("get / HTTP/1.1\r\nHost: x\r\n\r\n") << notAllowed
                                    << text << QByteArray("Method Not Allowed\n") << true;

    // HTTP/1.1 requires exactly one Host field: none and two are both refused, and the connection
    // closes.
    QTest::newRow("no host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << bad << text
                             << QByteArray("Bad Request\n") << true;
    QTest::newRow("no host, head")
        << QByteArray("HEAD / HTTP/1.1\r\n\r\n") << bad << text << QByteArray() << true;
    QTest::newRow("two hosts") << get("/", "Host: a\r\nHost: b\r\n") << bad << text
                               << QByteArray("Bad Request\n") << true;
    QTest::newRow("absolute form")
        << get("http://x:50557/metrics") << ok << metrics << QByteArray("up 1\n") << false;
    QTest::newRow("absolute form, https in upper case")
        << get("HTTPS://x/metrics?a=1") << ok << metrics << QByteArray("up 1\n") << false;
    QTest::newRow("absolute form without a path")
        << get("http://x") << ok << html << kPage << false;
    QTest::newRow("absolute form, a query without a path")
        << get("http://x?token=abc") << ok << html << kPage << false;
    QTest::newRow("absolute form, unknown path")
        << get("http://x/nope") << notFound << text << QByteArray("Not Found\n") << false;
    QTest::newRow("absolute form of another scheme")
        << get("ftp://x/metrics") << bad << text << QByteArray("Bad Request\n") << true;
    // A host in the target does not stand in for the Host field.
    QTest::newRow("absolute form, still one Host")
        << QByteArray("GET http://x/metrics HTTP/1.1\r\n\r\n") << bad << text
        << QByteArray("Bad Request\n") << true;
    // Up to two empty lines before the request line are skipped, and they count as consumed:
    // answers() expects the whole input to be used up. A third one is among the rows of
    // notOurs_data().
    QTest::newRow("an empty line first")
        << "\r\n" + get("/metrics") << ok << metrics << QByteArray("up 1\n") << false;
    QTest::newRow("two empty lines first, LF alone")
        << "\n\n" + get("/metrics") << ok << metrics << QByteArray("up 1\n") << false;
    // Equal lengths agree and count as one, so this closes like any request with a body; lengths
    // that differ are not answered here at all.
    QTest::newRow("the same length twice")
        << get("/", "Host: x\r\nContent-Length: 4\r\nContent-Length: 4\r\n") << ok << html << kPage
        << true;
    // Field values may hold tabs and bytes above 0x7F; in the target, as the next rows show,
    // control bytes and high bytes each lead to 400.
    QTest::newRow("tab and high bytes in a field value")
        << get("/", "Host: x\r\nCookie: a=\tcaf\xc3\xa9\xff\r\n") << ok << html << kPage << false;
    QTest::newRow("control byte in the path")
        << get(QByteArray("/metr\x01ics")) << bad << text << QByteArray("Bad Request\n") << true;
    QTest::newRow("high byte in the path")
        << get(QByteArray("/caf\xc3\xa9")) << bad << text << QByteArray("Bad Request\n") << true;
    // The explicit size keeps the NUL, at which the literal would otherwise end.
    QTest::newRow("NUL in the path")
        << get(QByteArray("/\0", 2)) << bad << text << QByteArray("Bad Request\n") << true;
}

void TestHttpResponses::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, close);

    // A value no answer could set, so the check below proves that `consumed` was written.
    qsizetype consumed = -1;
    const std::optional<HttpAnswer> got = answer(request, resources(), "Vistrel test", consumed);
    QVERIFY(got);
    // No row has bytes after its head, so all of the input must be used, leading empty lines
    // included.
    QCOMPARE(consumed, request.size());
    QCOMPARE(got->close, close);
    const Parsed parsed = parse(got->response);
    QCOMPARE(parsed.statusLine, statusLine);
    QCOMPARE(parsed.fields.value("content-type"), contentType);
    QCOMPARE(parsed.body, body);
    QCOMPARE(parsed.fields.value("server"), QByteArray("Vistrel test"));
    // What the client is told and what the caller is told to do must agree, or one side would wait
    // on a connection the other has given up.
    QCOMPARE(parsed.fields.value("connection") == "close", close);
    QCOMPARE(parsed.fields.contains("allow"), statusLine == "HTTP/1.1 405 Method Not Allowed");
    if (parsed.fields.contains("allow"))
        QCOMPARE(parsed.fields.value("allow"), QByteArray("GET, HEAD"));
    // The time of the answer, in the one form HTTP prescribes.
    const QDateTime date =
        QLocale::c().toDateTime(QString::fromLatin1(parsed.fields.value("date")),
                                QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    // The result is invalid if the text does not fit the whole format, so an absent Date fails
    // here too. The C locale reads English day and month names whatever the system's language.
    QVERIFY(date.isValid());
    // A HEAD tells the length of what a GET would carry.
    if (!request.startsWith("HEAD"))
        QCOMPARE(parsed.fields.value("content-length"), QByteArray::number(body.size()));
}

// Some rows are unfinished, some malformed, and some complete but meant for another protocol. All
// must come back as nullopt.
void TestHttpResponses::notOurs_data()
{
    QTest::addColumn<QByteArray>("request");

    QTest::newRow("incomplete") << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n");
    QTest::newRow("nothing yet") << QByteArray();
    QTest::newRow("WebSocket upgrade")
        << get("/", "Host: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n");
    // There is no Connection field here: the Upgrade value alone, in any case, is enough to leave
    // the request to the handshake.
    QTest::newRow("WebSocket upgrade, any case")
        << get("/metrics", "Host: x\r\nUpgrade: WebSocket\r\n");
    QTest::newRow("HTTP/2") << QByteArray("GET / HTTP/2.0\r\nHost: x\r\n\r\n");
    QTest::newRow("HTTP/0.9 style") << QByteArray("GET /\r\n\r\n");
    QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n");
    QTest::newRow("two spaces") << QByteArray("GET  / HTTP/1.1\r\nHost: x\r\n\r\n");
    // From here on come heads with faulty field lines: no colon, a blank before it, or a line
    // continued by leading space.
    QTest::newRow("field without a colon") << get("/", "Host: x\r\nnonsense\r\n");
    QTest::newRow("blank before the colon") << get("/", "Host : x\r\n");
    QTest::newRow("folded field") << get("/", "Host: x\r\nX-A: 1\r\n 2\r\n");
    QTest::newRow("three empty lines first") << "\r\n\r\n\r\n" + get("/metrics");
    QTest::newRow("absolute form with a user") << get("http://u:p@x/metrics");
    QTest::newRow("absolute form without a host") << get("http:///metrics");
    // Lengths that contradict each other leave it open where the request ends, whether they stand
    // in two fields or in one as "0, 1".
    QTest::newRow("two lengths") << get("/",
                                        "Host: x\r\nContent-Length: 4\r\nContent-Length: 5\r\n");
    QTest::newRow("two lengths in one field") << get("/", "Host: x\r\nContent-Length: 0, 1\r\n");
    QTest::newRow("a control byte in a value") << get("/", "Host: x\r\nUser-Agent: a\x1b[2J\r\n");
    QTest::newRow("a bare CR in a value") << get("/", "Host: x\r\nX-A: 1\r2\r\n");
    // The padding alone is as long as the limit, so with the request line the head is over it
    // whatever the limit is.
    QTest::newRow("head beyond the limit")
        << get("/", "Host: x\r\nX-Pad: " + QByteArray(RequestReader::kMaxHeadBytes, 'p') + "\r\n");
}

void TestHttpResponses::notOurs()
{
    // The handshake answers these: it waits, upgrades, or says 400 or 431.
    QFETCH(QByteArray, request);
    qsizetype consumed = -1;
    QVERIFY(!answer(request, resources(), "v", consumed));
    // The bytes must remain untouched, since the handshake still has to read them from the start.
    QCOMPARE(consumed, qsizetype(-1));
}

void TestHttpResponses::pipelinedRequestsOneAtATime()
{
    const QByteArray first = get("/metrics");
    const QByteArray second = "HEAD / HTTP/1.1\nHost: x\n\n";
    // The blank line is left off, so this one cannot be answered until the rest is added below.
    const QByteArray third = "GET /nope HTTP/1.1\r\nHost: x\r\n";
    QByteArray received = first + second + third;
    const QByteArray expected[] = {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"};
    for (const QByteArray& status : expected) {
        qsizetype consumed = 0;
        const std::optional<HttpAnswer> got = answer(received, resources(), "v", consumed);
        QVERIFY(got);
        QCOMPARE(parse(got->response).statusLine, status);
        // Removing exactly the consumed bytes puts the next request at the front. One byte too
        // many or too few would spoil the status of the next round, or the comparison with `third`
        // after the loop.
        received.remove(0, consumed);
    }
    QCOMPARE(received, third);
    qsizetype consumed = 0;
    QVERIFY(!answer(received, resources(), "v", consumed));
    // This CRLF is the blank line that completes the head; the whole of it is read again.
    received += "\r\n";
    const std::optional<HttpAnswer> last = answer(received, resources(), "v", consumed);
    QVERIFY(last);
    QCOMPARE(parse(last->response).statusLine, QByteArray("HTTP/1.1 404 Not Found"));
}

void TestHttpResponses::rendersForEveryRequest()
{
    int renders = 0;
    const HttpResources served = resources(&renders);
    qsizetype consumed = 0;
    for (int i = 1; i <= 3; ++i) {
        QVERIFY(answer(get("/metrics"), served, "v", consumed));
        // Rendering ahead or keeping an earlier text would make the count differ from the number
        // of requests.
        QCOMPARE(renders, i);
    }
    // The page is fixed and paths it does not know render nothing.
    QVERIFY(answer(get("/"), served, "v", consumed));
    QVERIFY(answer(get("/x"), served, "v", consumed));
    QCOMPARE(renders, 3);
}

void TestHttpResponses::headMatchesGet()
{
    qsizetype consumed = 0;
    for (const QByteArray& path : {QByteArray("/"), QByteArray("/metrics"), QByteArray("/x")}) {
        const auto got = answer(get(path), resources(), "v", consumed);
        const auto head =
            answer("HEAD " + path + " HTTP/1.1\r\nHost: x\r\n\r\n", resources(), "v", consumed);
        QVERIFY(got && head);
        const Parsed g = parse(got->response), h = parse(head->response);
        // An empty body here would make the check of the HEAD pass without showing anything. The
        // lengths compared below are thus those of a real body.
        QVERIFY(!g.body.isEmpty());
        QCOMPARE(h.body, QByteArray());
        QCOMPARE(undatedHead(h), undatedHead(g));
    }
}

void TestHttpResponses::resourceFieldsGoWithItsAnswers()
{
    HttpResources served = resources();
    // The text goes into the head as it stands, so every line needs its own CRLF, the last one
    // included.
    served["/"].fields = "X-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n";
    qsizetype consumed = 0;
    for (const QByteArray& request :
         {get("/"), get("/?token=x"), QByteArray("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n"),
          QByteArray("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")}) {
        const std::optional<HttpAnswer> got = answer(request, served, "v", consumed);
        QVERIFY(got);
        const Parsed parsed = parse(got->response);
        QCOMPARE(parsed.statusLine, QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(parsed.fields.value("x-frame-options"), QByteArray("DENY"));
        QCOMPARE(parsed.fields.value("referrer-policy"), QByteArray("no-referrer"));
        QCOMPARE(parsed.fields.value("content-type"), QByteArray("text/html; charset=utf-8"));
    }
    // Only that resource's own answers carry them.
    for (const QByteArray& target : {QByteArray("/metrics"), QByteArray("/x")}) {
        const std::optional<HttpAnswer> got = answer(get(target), served, "v", consumed);
        QVERIFY(got);
        QVERIFY(!parse(got->response).fields.contains("x-frame-options"));
    }
    // Without fields, an answer is as it always was.
    const std::optional<HttpAnswer> plain = answer(get("/"), resources(), "v", consumed);
    const std::optional<HttpAnswer> with = answer(get("/"), served, "v", consumed);
    QVERIFY(plain && with);
    const auto undated = [](QByteArray response) {
        // The +2 steps over the CRLF that ends the line before, which must stay. If the match is
        // at 50, `date` is 52, the 29 characters of the time end at 87, and 87 + 2 - 52 = 37 bytes
        // go, the line's own CRLF among them.
        const qsizetype date = response.indexOf("\r\nDate: ") + 2;
        return response.remove(date, response.indexOf("\r\n", date) + 2 - date);
    };
    // With the extra lines cut out again, both answers must be equal byte for byte, the order of
    // the fields included.
    QCOMPARE(undated(with->response).replace(served["/"].fields, ""), undated(plain->response));
}

void TestHttpResponses::metricsGzippedWhenAccepted_data()
{
    QTest::addColumn<QByteArray>("fields"); // Accept-Encoding lines, if any
    QTest::addColumn<bool>("gzip");

    // Gives one complete field line, so joining two results makes a request with two
    // Accept-Encoding fields.
    const auto accept = [](const QByteArray& value) {
        return "Accept-Encoding: " + value + "\r\n";
    };
    QTest::newRow("no field") << QByteArray() << false;
    QTest::newRow("empty") << accept("") << false;
    QTest::newRow("gzip") << accept("gzip") << true;
    QTest::newRow("Prometheus") << accept("gzip") + "Accept: text/plain;version=0.0.4\r\n" << true;
    QTest::newRow("browser") << accept("gzip, deflate, br, zstd") << true;
    QTest::newRow("curl --compressed") << accept("deflate, gzip, br, zstd") << true;
    QTest::newRow("any case") << accept("GZip") << true;
    QTest::newRow("old name") << accept("x-gzip") << true;
    QTest::newRow("weighted") << accept("br;q=1.0, gzip;q=0.8, *;q=0.1") << true;
    QTest::newRow("blanks around weights") << accept("gzip \t; Q = 0.5 ,") << true;
    // Any weight above zero will do as long as identity is not named with a higher one.
    QTest::newRow("lowest weight") << accept("gzip;q=0.001") << true;
    QTest::newRow("q=0") << accept("gzip;q=0") << false;
    QTest::newRow("q=0.000") << accept("gzip;q=0.000, identity") << false;
    // A star speaks for gzip only where gzip is not named; a weight given to gzip itself wins,
    // whichever comes first.
    QTest::newRow("star") << accept("*") << true;
    QTest::newRow("star refused") << accept("*;q=0") << false;
    QTest::newRow("gzip refused, star accepted") << accept("*, gzip;q=0") << false;
    QTest::newRow("gzip accepted, star refused") << accept("*;q=0, gzip") << true;
    QTest::newRow("identity only") << accept("identity") << false;
    // Named identity competes by weight: 1 against 0.5 keeps the text plain, 0.5 against 1
    // compresses it, and a tie goes to gzip.
    QTest::newRow("identity preferred") << accept("gzip;q=0.5, identity") << false;
    QTest::newRow("gzip preferred") << accept("identity;q=0.5, gzip") << true;
    QTest::newRow("equal weights") << accept("identity;q=0.5, gzip;q=0.5") << true;
    QTest::newRow("identity refused") << accept("gzip, identity;q=0") << true;
    QTest::newRow("others only") << accept("deflate, br") << false;
    QTest::newRow("in another coding's name") << accept("gzipped, x-gzip-2") << false;
    // One refusal outweighs an acceptance, also across two fields, which are read as a single
    // list.
    QTest::newRow("named twice, once refused") << accept("gzip, gzip;q=0") << false;
    QTest::newRow("in two fields") << accept("br") + accept("gzip") << true;
    QTest::newRow("refused in the second field") << accept("gzip") + accept("gzip;q=0") << false;
    // A weight may be at most 1 with up to three decimals. An item that breaks this is dropped
    // rather than taken at full weight, while the good items beside it still count.
    QTest::newRow("weight over 1") << accept("gzip;q=2") << false;
    QTest::newRow("weight with four decimals") << accept("gzip;q=0.5000") << false;
    QTest::newRow("weight not a number") << accept("gzip;q=high") << false;
    QTest::newRow("1 with a fraction") << accept("gzip;q=1.5") << false;
    QTest::newRow("empty weight") << accept("gzip;q=") << false;
    QTest::newRow("bad item, good item") << accept("gzip;q=, x-gzip") << true;
    // Commas and semicolons within quotes separate nothing, so the q=0 in the quoted text is not a
    // weight and q=1 applies.
    QTest::newRow("other parameter") << accept("gzip;level=\"a, b;q=0\";q=1") << true;
    QTest::newRow("comma in a quoted parameter") << accept("br;x=\",gzip\", deflate") << false;
    QTest::newRow("unclosed quote") << accept("gzip;x=\"a") << false;
    QTest::newRow("empty items") << accept(", ,gzip,,") << true;
    QTest::newRow("blank inside the name") << accept("g zip") << false;
}

void TestHttpResponses::metricsGzippedWhenAccepted()
{
    QFETCH(QByteArray, fields);
    QFETCH(bool, gzip);
    const QByteArray plain = exposition();
    const HttpResources served = gzipResources(plain);
    qsizetype consumed = 0;
    const std::optional<HttpAnswer> got =
        answer(get("/metrics", "Host: x\r\n" + fields), served, "v", consumed);
    QVERIFY(got);
    const Parsed parsed = parse(got->response);
    QCOMPARE(parsed.statusLine, QByteArray("HTTP/1.1 200 OK"));
    // Caches keep the two apart either way.
    QCOMPARE(parsed.fields.value("vary"), QByteArray("Accept-Encoding"));
    QCOMPARE(parsed.fields.value("content-type"),
             QByteArray("text/plain; version=0.0.4; charset=utf-8"));
    // The length is that of the bytes sent, so for a gzipped answer it is the compressed size.
    QCOMPARE(parsed.fields.value("content-length").toLongLong(), parsed.body.size());
    if (gzip) {
        QCOMPARE(parsed.fields.value("content-encoding"), QByteArray("gzip"));
        QCOMPARE(gunzipped(parsed.body), std::optional<QByteArray>(plain));
        // A large host's exposition goes out at a fifth of its size or less.
        QVERIFY2(
            parsed.body.size() * 5 < plain.size(),
            qPrintable(QStringLiteral("%1 of %2 bytes").arg(parsed.body.size()).arg(plain.size())));
    } else {
        QVERIFY(!parsed.fields.contains("content-encoding"));
        QCOMPARE(parsed.body, plain);
    }
    // A HEAD says what its GET would: the same coding and length.
    const std::optional<HttpAnswer> head =
        answer("HEAD /metrics HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n", served, "v", consumed);
    QVERIFY(head);
    const Parsed h = parse(head->response);
    QCOMPARE(h.body, QByteArray());
    // This compares the length too, so the HEAD of a gzipped answer must give the compressed size
    // although no body is sent.
    QCOMPARE(undatedHead(h), undatedHead(parsed));
}

void TestHttpResponses::pageAndRefusalsStayPlain()
{
    // Compression belongs to the one resource: neither the page nor the 404 has it, and the 405 is
    // plain even though it concerns /metrics.
    const HttpResources served = gzipResources(exposition());
    qsizetype consumed = 0;
    for (const QByteArray& request :
         {get("/", "Host: x\r\nAccept-Encoding: gzip\r\n"),
          get("/x", "Host: x\r\nAccept-Encoding: gzip\r\n"),
          QByteArray("POST /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n")}) {
        const std::optional<HttpAnswer> got = answer(request, served, "v", consumed);
        QVERIFY(got);
        const Parsed parsed = parse(got->response);
        QVERIFY2(!parsed.fields.contains("content-encoding"), request.constData());
        // These answers do not depend on Accept-Encoding, so caches need not keep variants of
        // them.
        QVERIFY2(!parsed.fields.contains("vary"), request.constData());
        QCOMPARE(parsed.fields.value("content-length").toLongLong(), parsed.body.size());
    }
}

// No application object is created: nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestHttpResponses)
#include "tst_httpresponses.moc"
