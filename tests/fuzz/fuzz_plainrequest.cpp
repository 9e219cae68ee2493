// A plain HTTP request on any bytes, read as a connection reads it: a
// request that does not upgrade gets one whole HTTP/1.1 response with one
// of the statuses the port gives, a Content-Length that matches what a GET
// carries, the same Allow with every 405, Connection: close exactly when the
// connection ends and the fields every answer carries; the page and the
// metrics are served only to GET and HEAD of their paths; the metrics'
// answers say Vary: Accept-Encoding, and are gzipped exactly when the
// request accepts it, to a body that reads back as the plain one.

#include "broadcast/acceptencoding.h"
#include "broadcast/httpresponses.h"
#include "broadcast/requestreader.h"
#include "tests/fuzz/fuzzcheck.h"
#include "tests/support/gunzipped.h"

namespace {

const QByteArray kPage = "<!doctype html><p>page</p>\n";
const QByteArray kMetrics = "vistrel_up 1\n";

QString shown(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.left(300));
}

QByteArray field(const QByteArray& head, const QByteArray& name)
{
    const qsizetype at = head.indexOf("\r\n" + name + ": ");
    if (at < 0)
        return {};
    const qsizetype start = at + name.size() + 4;
    return head.mid(start, head.indexOf("\r\n", start) - start);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    broadcast::RequestReader reader;
    reader.read(input.constData(), input.size());
    if (reader.status() != broadcast::RequestReader::Status::Complete)
        return 0;
    broadcast::HttpResources resources;
    resources.insert("/", broadcast::HttpResource{"text/html; charset=utf-8", kPage, {}});
    resources.insert("/metrics", broadcast::HttpResource{"text/plain",
                                                         {},
                                                         [] { return kMetrics; },
                                                         {},
                                                         broadcast::Compression::GzipWhenAccepted});
    const broadcast::HttpRequest& request = reader.request();
    const std::optional<broadcast::HttpAnswer> answer =
        broadcast::answerPlainRequest(request, resources, "Vistrel");
    if (!answer) {
        // Left to the handshake: an upgrade, or not HTTP/1.0 or 1.1.
        fuzz::check(request.upgrade.toLower().contains("websocket") ||
                        (request.version != "HTTP/1.0" && request.version != "HTTP/1.1"),
                    "only upgrades and other versions are left", shown(input));
        return 0;
    }
    const QByteArray& response = answer->response;
    const qsizetype end = response.indexOf("\r\n\r\n");
    fuzz::check(response.startsWith("HTTP/1.1 ") && end > 0, "one whole response", shown(response));
    const QByteArray head = response.left(end + 2);
    const QByteArray body = response.mid(end + 4);
    const QByteArray status = response.mid(9, 3);
    fuzz::check(status == "200" || status == "400" || status == "404" || status == "405",
                "a status the port gives", shown(response));
    fuzz::check(field(head, "Server") == "Vistrel" && field(head, "Cache-Control") == "no-store" &&
                    field(head, "X-Content-Type-Options") == "nosniff" &&
                    !field(head, "Date").isEmpty(),
                "the fields every answer carries", shown(head));
    const bool isHead = request.method == "HEAD";
    bool ok = false;
    const qsizetype length = field(head, "Content-Length").toLongLong(&ok);
    fuzz::check(ok && length >= 0, "a Content-Length", shown(head));
    fuzz::check(body.size() == (isHead ? 0 : length), "the body the length says", shown(response));
    fuzz::check(answer->close == (field(head, "Connection") == "close"),
                "Connection: close exactly when the connection ends", shown(head));
    fuzz::check((status == "405") == (field(head, "Allow") == "GET, HEAD"),
                "the same Allow with every 405, and only there", shown(head));
    if (status == "200") {
        fuzz::check(request.method == "GET" || isHead, "served only to GET and HEAD", shown(input));
        const qsizetype query = request.target.indexOf('?');
        const QByteArray path = query < 0 ? request.target : request.target.left(query);
        const bool metrics = path == "/metrics";
        const bool gzip = metrics && broadcast::http::acceptsGzip(request.acceptEncoding);
        fuzz::check((field(head, "Content-Encoding") == "gzip") == gzip,
                    "gzipped exactly when accepted", shown(input));
        fuzz::check((field(head, "Vary") == "Accept-Encoding") == metrics,
                    "Vary with every metrics answer, and only there", shown(head));
        if (gzip && !isHead)
            fuzz::check(gunzipped(body) == std::optional<QByteArray>(kMetrics),
                        "the gzipped body reads back as the plain one", shown(input));
        fuzz::check((path == "/" && length == kPage.size()) ||
                        (metrics && (gzip || length == kMetrics.size())),
                    "what is served is what the path names", shown(input));
    } else {
        fuzz::check(field(head, "Content-Encoding").isEmpty() && field(head, "Vary").isEmpty(),
                    "only the metrics are coded", shown(head));
    }
    if (status == "400" || status == "405")
        fuzz::check(answer->close, "a refusal ends the connection", shown(head));
    return 0;
}
