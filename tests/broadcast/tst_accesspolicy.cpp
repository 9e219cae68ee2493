/*
 * Checks who may connect to the broadcast server: how an origin is normalized, how an origin list
 * and a token together decide a request, what a refusal looks like on the wire and what of an
 * origin reaches the log. Small helpers build a policy with either restriction switched on and a
 * request from its raw parts, so most decisions are tested without parsing. Two tests instead send
 * full HTTP bytes through RequestReader and accessRequestOf before asking the policy, which ties
 * the parser's limits and its choice of host to the decision. Table tests take their rows from the
 * function with the _data suffix, and nothing is shared between rows but constants.
 */
#include "broadcast/accesspolicy.h"
#include "broadcast/requestreader.h"

#include <QtTest>

using broadcast::Access;
using broadcast::AccessPolicy;
using broadcast::AccessRequest;

// Lets Access travel in a QVariant, which is how QTest stores the columns that QFETCH reads back.
Q_DECLARE_METATYPE(broadcast::Access)

namespace {

// The last three characters change under percent-encoding (to %2B%2F%3D), so query rows show
// whether decoding is right. A token without such characters would pass even if nothing were
// decoded.
const QByteArray kToken = "s3cret-Token+/=";
// As long as kToken and differing only in its last byte.
const QByteArray kNearToken = "s3cret-Token+/-";

// A restriction whose flag is false is not set at all, so the policy keeps its default there,
// which allows everyone.
AccessPolicy policy(bool origins, bool token)
{
    AccessPolicy p;
    if (origins)
        p.setAllowedOrigins({"https://dash.example.org", "http://127.0.0.1:8080"});
    if (token)
        p.setToken(kToken);
    return p;
}

// Origins and authorizations are lists with one entry for each header field, so a row can express
// a missing field as an empty list and a repeated one as two entries. The default host is what the
// "own origin" rows must match.
AccessRequest request(const QByteArray& target, const QList<QByteArray>& origins = {},
                      const QList<QByteArray>& authorizations = {},
                      const QByteArray& host = "agent.example.org:50557")
{
    // The members are filled by position, with host second, unlike the parameter order. Target and
    // host share a type, so swapping them would still compile.
    return AccessRequest{target, host, origins, authorizations};
}

// The answer with its Date field's value, which changes every second, as "DATE".
QByteArray withoutDate(QByteArray answer)
{
    // The leading line break ties the match to the start of a field. The matched text is 8 bytes
    // long, so the value starts at at + 8, and the search for its end starts at at + 2 to step
    // over the line break that opens the match. An answer without the field comes back unchanged.
    const qsizetype at = answer.indexOf("\r\nDate: ");
    if (at >= 0)
        answer.replace(at + 8, answer.indexOf('\r', at + 2) - at - 8, "DATE");
    return answer;
}

} // namespace

class TestAccessPolicy : public QObject
{
    Q_OBJECT

private slots:
    // The rows down to "other scheme" are accepted and list the normalized form; those from
    // "trailing slash" on must give no origin.
    void normalizedOrigin_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected"); // empty: not an origin

        QTest::newRow("https host")
            << "https://dash.example.org" << QByteArray("https://dash.example.org");
        QTest::newRow("upper case")
            << "HTTPS://Dash.Example.ORG" << QByteArray("https://dash.example.org");
        QTest::newRow("port kept")
            << "http://127.0.0.1:8080" << QByteArray("http://127.0.0.1:8080");
        QTest::newRow("https default port")
            << "https://a.example:443" << QByteArray("https://a.example");
        QTest::newRow("http default port")
            << "http://a.example:80" << QByteArray("http://a.example");
        // A port is dropped only when it is the default of that same scheme, so 443 stays under
        // http.
        QTest::newRow("http with 443 kept")
            << "http://a.example:443" << QByteArray("http://a.example:443");
        // The port is normalized as a number: 08080 and 8080 must give the same origin, or one of
        // them would miss its entry in the allowed list.
        QTest::newRow("leading zeros")
            << "http://a.example:08080" << QByteArray("http://a.example:8080");
        QTest::newRow("ipv6") << "http://[::1]:3000" << QByteArray("http://[::1]:3000");
        QTest::newRow("ipv6 no port") << "https://[FE80::1]" << QByteArray("https://[fe80::1]");
        QTest::newRow("other scheme")
            << "chrome-extension://abcdef" << QByteArray("chrome-extension://abcdef");
        // An origin is scheme, host and port only, so even a lone slash after the host
        // disqualifies the text.
        QTest::newRow("trailing slash") << "https://dash.example.org/" << QByteArray();
        QTest::newRow("path") << "https://dash.example.org/page" << QByteArray();
        QTest::newRow("query") << "https://dash.example.org?x" << QByteArray();
        QTest::newRow("user") << "https://me@dash.example.org" << QByteArray();
        QTest::newRow("no scheme") << "dash.example.org" << QByteArray();
        QTest::newRow("empty scheme") << "://dash.example.org" << QByteArray();
        QTest::newRow("scheme digit first") << "1http://a.example" << QByteArray();
        QTest::newRow("empty host") << "https://" << QByteArray();
        QTest::newRow("empty port") << "https://a.example:" << QByteArray();
        QTest::newRow("port 0") << "https://a.example:0" << QByteArray();
        QTest::newRow("port 65536") << "https://a.example:65536" << QByteArray();
        QTest::newRow("port word") << "https://a.example:https" << QByteArray();
        QTest::newRow("null") << "null" << QByteArray();
        QTest::newRow("blank inside") << "https://a example" << QByteArray();
        QTest::newRow("not ascii") << QString::fromUtf8("https://bücher.example") << QByteArray();
        // Brackets must hold an IPv6 address; an IPv4 address inside them is refused.
        QTest::newRow("bad ipv6") << "http://[1.2.3.4]" << QByteArray();
        QTest::newRow("unclosed ipv6") << "http://[::1" << QByteArray();
        QTest::newRow("empty") << "" << QByteArray();
    }

    void normalizedOrigin()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        const std::optional<QByteArray> origin = broadcast::normalizedOrigin(text);
        QCOMPARE(origin.value_or(QByteArray()), expected);
        // The comparison above cannot tell a missing result from one that holds an empty array.
        // This one can, and demands that a rejected text gives no value.
        QCOMPARE(origin.has_value(), !expected.isEmpty());
    }

    // Runs the same requests against the four combinations of origin list and token, then adds
    // rows on the form of the token under one fixed policy.
    void decide_data()
    {
        QTest::addColumn<bool>("origins");
        QTest::addColumn<bool>("token");
        QTest::addColumn<AccessRequest>("request");
        QTest::addColumn<Access>("expected");

        const QByteArray bearer = "Bearer " + kToken;
        const QByteArray foreign = "https://evil.example";
        const QByteArray own = "http://agent.example.org:50557";
        const QByteArray allowed = "https://dash.example.org";
        for (const bool origins : {false, true}) {
            for (const bool token : {false, true}) {
                // The prefix, such as "origins, no token: ", keeps row names distinct between the
                // four passes.
                const QByteArray options = QByteArray(origins ? "origins" : "any origin") + ", " +
                                           (token ? "token" : "no token") + ": ";
                auto row = [&](const char* name, const AccessRequest& r, Access expected) {
                    QTest::newRow((options + name).constData())
                        << origins << token << r << expected;
                };
                // For requests that carry the right token or need none, so that only the origin
                // can refuse them.
                const Access foreignRefused = origins ? Access::ForeignOrigin : Access::Allowed;
                // For requests whose origin is acceptable but whose token is missing or wrong.
                // Without a configured token even a wrong one does no harm.
                const Access needsToken = token ? Access::NoToken : Access::Allowed;

                row("no origin, nothing", request("/"), needsToken);
                row("no origin, header", request("/", {}, {bearer}), Access::Allowed);
                row("no origin, query", request("/?token=" + kToken.toPercentEncoding()),
                    Access::Allowed);
                // As a person pastes it: "+" is a plus, not a space.
                row("no origin, query as typed", request("/?token=" + kToken), Access::Allowed);
                // The near token has the right length and differs in its last byte, so comparing
                // only lengths or a leading part would wrongly accept it.
                row("no origin, wrong header same length",
                    request("/", {}, {"Bearer " + kNearToken}), needsToken);
                row("no origin, wrong query same length",
                    request("/?token=" + kNearToken.toPercentEncoding()), needsToken);
                row("allowed origin, nothing", request("/", {allowed}), needsToken);
                row("allowed origin, query",
                    request("/?a=1&token=" + kToken.toPercentEncoding() + "&b", {allowed}),
                    Access::Allowed);
                row("allowed origin in upper case, header",
                    request("/", {"HTTPS://DASH.example.org"}, {bearer}), Access::Allowed);
                // Normalization removes :443 from the request's origin, which then equals the list
                // entry without a port.
                row("allowed origin with default port, header",
                    request("/", {"https://dash.example.org:443"}, {bearer}), Access::Allowed);
                // This origin is not in the allowed list; it passes because its host and port
                // equal the request's host.
                row("own origin, nothing", request("/", {own}), needsToken);
                row("own origin, query", request("/?token=" + kToken.toPercentEncoding(), {own}),
                    Access::Allowed);
                // The scheme takes no part in recognizing the own origin: https passes as http
                // does, as long as host and port match.
                row("own origin over https, header",
                    request("/", {"https://agent.example.org:50557"}, {bearer}), Access::Allowed);
                // The origin is judged before the token. With both restrictions on, this request
                // fails on both counts and must be reported as ForeignOrigin, not NoToken.
                row("foreign origin, nothing", request("/", {foreign}),
                    origins ? Access::ForeignOrigin : needsToken);
                row("foreign origin, right token", request("/", {foreign}, {bearer}),
                    foreignRefused);
                row("foreign origin, wrong token", request("/", {foreign}, {"Bearer x"}),
                    origins ? Access::ForeignOrigin : needsToken);
                // The text "null" has no normalized form, so it matches no list entry and counts
                // as foreign once origins are restricted.
                row("null origin, header", request("/", {"null"}, {bearer}), foreignRefused);
                // More than one Origin field is refused even though both name the same allowed
                // origin.
                row("two origins, header", request("/", {allowed, allowed}, {bearer}),
                    foreignRefused);
                row("other port of the own host, header",
                    request("/", {"http://agent.example.org:50558"}, {bearer}), foreignRefused);
                // Without a host there is nothing to recognize the own origin by, so it is treated
                // as foreign.
                row("no host, own-looking origin, header",
                    request("/", {own}, {bearer}, QByteArray()), foreignRefused);
            }
        }

        // The forms a token may and may not take.
        auto tokenRow = [](const char* name, const AccessRequest& r, Access expected) {
            QTest::newRow((QByteArray("token form: ") + name).constData())
                << false << true << r << expected;
        };
        tokenRow("scheme in lower case", request("/", {}, {"bearer " + kToken}), Access::Allowed);
        tokenRow("blanks around", request("/", {}, {"  Bearer   " + kToken + "  "}),
                 Access::Allowed);
        tokenRow("basic scheme", request("/", {}, {"Basic " + kToken}), Access::NoToken);
        tokenRow("bare token", request("/", {}, {kToken}), Access::NoToken);
        tokenRow("empty bearer", request("/", {}, {"Bearer "}), Access::NoToken);
        tokenRow("prefix of the token", request("/", {}, {"Bearer " + kToken.left(6)}),
                 Access::NoToken);
        tokenRow("token plus more", request("/", {}, {"Bearer " + kToken + "x"}), Access::NoToken);
        // One token a request, so that one request cannot try many.
        tokenRow("wrong header, right query",
                 request("/?token=" + kToken.toPercentEncoding(), {}, {"Bearer x"}),
                 Access::NoToken);
        tokenRow("right header, wrong query", request("/?token=x", {}, {bearer}), Access::NoToken);
        // Header and query count together: two right tokens are still two, and the request is
        // refused.
        tokenRow("right header and right query",
                 request("/?token=" + kToken.toPercentEncoding(), {}, {bearer}), Access::NoToken);
        tokenRow("two header fields, the right one last", request("/", {}, {"Bearer x", bearer}),
                 Access::NoToken);
        tokenRow("the right header twice", request("/", {}, {bearer, bearer}), Access::NoToken);
        tokenRow("two query tokens, the right one last",
                 request("/?token=x&token=" + kToken.toPercentEncoding()), Access::NoToken);
        // An empty token parameter counts as a token given, so the right one beside it makes two.
        tokenRow("an empty query token and the right one",
                 request("/?token=&token=" + kToken.toPercentEncoding()), Access::NoToken);
        tokenRow("two hundred guesses and the right one",
                 request("/", {},
                         [&] {
                             QList<QByteArray> guesses(200, "Bearer guess");
                             guesses.append(bearer);
                             return guesses;
                         }()),
                 Access::NoToken);
        // Credentials of another scheme are no token: they may be a proxy's.
        tokenRow("basic credentials beside the right query",
                 request("/?token=" + kToken.toPercentEncoding(), {}, {"Basic dTpw"}),
                 Access::Allowed);
        tokenRow("basic credentials beside the right header",
                 request("/", {}, {"Basic dTpw", bearer}), Access::Allowed);
        // Only a parameter named exactly "token" counts. Neither "tokens" nor the value of a,
        // which decodes to "token=y", is a second token; if either were, the request would be
        // refused.
        tokenRow("other parameters beside the right query",
                 request("/?tokens=x&a=token%3Dy&token=" + kToken.toPercentEncoding()),
                 Access::Allowed);
        // The token itself ends in "=", so only the first "=" may separate name from value.
        tokenRow("query not percent-encoded", request("/?token=" + kToken), Access::Allowed);
        tokenRow("query in the fragment", request("/#token=" + kToken), Access::NoToken);
        tokenRow("other parameter", request("/?tokens=" + kToken), Access::NoToken);
        tokenRow("query empty", request("/?token="), Access::NoToken);
    }

    void decide()
    {
        QFETCH(bool, origins);
        QFETCH(bool, token);
        QFETCH(AccessRequest, request);
        QFETCH(Access, expected);
        QCOMPARE(policy(origins, token).decide(request), expected);
    }

    // The host a target in absolute form names stands for the Host field in
    // telling the agent's own pages from others.
    void absoluteFormNamesTheHost_data()
    {
        // Holds the request line and fields without the closing blank line, which the test
        // function appends.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<Access>("expected");

        const QByteArray own = "Origin: http://agent.example.org:50557\r\n";
        QTest::newRow("own origin, origin form")
            << "GET / HTTP/1.1\r\nHost: agent.example.org:50557\r\n" + own << Access::Allowed;
        QTest::newRow("own origin, absolute form, same Host")
            << "GET http://agent.example.org:50557/ HTTP/1.1\r\nHost: agent.example.org:50557\r\n" +
                   own
            << Access::Allowed;
        // The target names the agent and Host names another site. The origin matches the target,
        // so the request is allowed; going by Host would refuse it.
        QTest::newRow("own origin, absolute form, other Host")
            << "GET http://agent.example.org:50557/ HTTP/1.1\r\nHost: evil.example\r\n" + own
            << Access::Allowed;
        // The reverse case: the origin agrees with Host but not with the target, and is foreign.
        // The explicit QByteArray is needed because a bare literal would be stored as a QString
        // and not fit the column.
        QTest::newRow("origin of the Host, absolute form naming another")
            << QByteArray("GET http://other.example/ HTTP/1.1\r\nHost: evil.example\r\n"
                          "Origin: http://evil.example\r\n")
            << Access::ForeignOrigin;
        // Here the query follows the port directly, with no path between them.
        QTest::newRow("absolute form, the token in its query")
            << "GET http://agent.example.org:50557?token=" + kToken.toPercentEncoding() +
                   " HTTP/1.1\r\nHost: x\r\n" + own
            << Access::Allowed;
    }

    void absoluteFormNamesTheHost()
    {
        QFETCH(QByteArray, head);
        QFETCH(Access, expected);
        const QByteArray bytes = head + "\r\n";
        broadcast::RequestReader reader;
        // The reader must consume the whole head, blank line included, and not merely reach a
        // complete state early.
        QCOMPARE(reader.read(bytes.constData(), bytes.size()), bytes.size());
        QCOMPARE(reader.status(), broadcast::RequestReader::Status::Complete);
        AccessPolicy p = policy(true, false);
        // Only the row with a token in its target needs one configured; requiring it throughout
        // would turn the other allowed rows into NoToken.
        if (head.contains("token="))
            p.setToken(kToken);
        QCOMPARE(p.decide(broadcast::accessRequestOf(reader.request())), expected);
    }

    // The longest token a token file may hold still fits the request that
    // carries it, even where every byte is percent-encoded and the host
    // name is as long as names go, and works in either form.
    void theLongestTokenFitsARequest()
    {
        const qsizetype longest = AccessPolicy::kMaxTokenBytes;
        // Pins the limit, so changing it fails here and calls for a fresh look at the request
        // sizes below.
        QCOMPARE(longest, qsizetype(2048));
        QByteArray token;
        while (token.size() < longest)
            token += "+/=";
        // Adding three bytes at a time overshoots: 683 rounds give 2049 bytes, cut back to 2048.
        token.truncate(longest);
        // Labels of 63, 63, 63 and 61 bytes with three dots make 253, the longest DNS name, and
        // the port adds 6. The same text serves as Host and in Origin, so the request passes as
        // the agent's own page.
        const QByteArray host = QByteArray(63, 'h') + '.' + QByteArray(63, 'o') + '.' +
                                QByteArray(63, 's') + '.' + QByteArray(61, 't') + ":65535";
        // A browser's WebSocket request, of the page that read the token.
        const QByteArray fields =
            "Host: " + host +
            "\r\nConnection: keep-alive, Upgrade\r\nPragma: no-cache\r\n"
            "User-Agent: " +
            QByteArray(300, 'u') + "\r\nUpgrade: websocket\r\nOrigin: http://" + host +
            "\r\nSec-WebSocket-Version: 13\r\nCookie: " + QByteArray(20000, 'c') +
            "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n";
        // The query form strains the request line, the header form the fields, where the token
        // stands unencoded.
        const QByteArray inQuery =
            "GET /?token=" + token.toPercentEncoding() + " HTTP/1.1\r\n" + fields + "\r\n";
        const QByteArray inHeader =
            "GET /metrics HTTP/1.1\r\n" + fields + "Authorization: Bearer " + token + "\r\n\r\n";
        // Confirms the worst case is really tested: all 2048 bytes triple, giving 6144 in the
        // request line.
        QCOMPARE(token.toPercentEncoding().size(), 3 * longest);
        AccessPolicy p = policy(true, false);
        p.setToken(token);
        for (const QByteArray& bytes : {inQuery, inHeader}) {
            // A fresh reader for each request, so no state of the first carries into the second.
            broadcast::RequestReader reader;
            reader.read(bytes.constData(), bytes.size());
            QCOMPARE(reader.status(), broadcast::RequestReader::Status::Complete);
            QCOMPARE(p.decide(broadcast::accessRequestOf(reader.request())), Access::Allowed);
        }
    }

    void defaultPolicyAllowsEveryone()
    {
        const AccessPolicy open;
        QVERIFY(!open.restrictsOrigins());
        QVERIFY(!open.requiresToken());
        QCOMPARE(open.decide(request("/", {"https://evil.example"})), Access::Allowed);
        // Setting either restriction must show in its own query function, which is what the two
        // checks on the default policy rely on to mean anything.
        QVERIFY(policy(true, false).restrictsOrigins());
        QVERIFY(policy(false, true).requiresToken());
    }

    void refusalsSayNoMoreThanTheStatus()
    {
        // Beside what every answer carries, the status and the end of the connection.
        const QByteArray common = "Cache-Control: no-store\r\nX-Content-Type-Options: "
                                  "nosniff\r\nDate: DATE\r\nServer: Vistrel\r\n\r\n";
        // The whole answer is compared byte for byte, so an added field, a body or a changed field
        // order fails the test. The second argument must reappear as the Server value.
        QCOMPARE(withoutDate(broadcast::refusalResponse(Access::ForeignOrigin, "Vistrel")),
                 "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n" + common);
        // The same answer for a missing and for a wrong token.
        QCOMPARE(withoutDate(broadcast::refusalResponse(Access::NoToken, "Vistrel")),
                 "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer\r\n"
                 "Content-Length: 0\r\nConnection: close\r\n" +
                     common);
    }

    void originForLogIsPrintableAndShort()
    {
        QCOMPARE(broadcast::originForLog(request("/", {"https://evil.example"})),
                 QStringLiteral("https://evil.example"));
        // Carriage return, line feed and the control byte each become one "?", so an origin sent
        // by a client cannot begin a log line of its own.
        QCOMPARE(broadcast::originForLog(request("/", {"a\r\nINFO: b\x01"})),
                 QStringLiteral("a??INFO: b?"));
        // Of 500 characters 200 are kept and three dots appended, 203 in all, which bounds what
        // one request can add to the log.
        const QString longOne = broadcast::originForLog(request("/", {QByteArray(500, 'x')}));
        QCOMPARE(longOne, QString(200, 'x') + QStringLiteral("..."));
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The moc include must follow,
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAccessPolicy)
#include "tst_accesspolicy.moc"
