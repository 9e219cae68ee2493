// The access decision on any request: an origin, once normalized, stays as
// it is and reads as a browser writes it; with the token alone in its Bearer
// field or in its query, a request without an Origin always passes; a
// request that passes keeps passing with bytes added to its target, and is
// refused once it presents the token a second time.

#include "broadcast/accesspolicy.h"
#include "broadcast/requestreader.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

const QByteArray kToken = "fuzz-token";

QString shown(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.left(300));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    // The first line as an origin given on the command line.
    const qsizetype newline = input.indexOf('\n');
    const QByteArray firstLine = newline < 0 ? input : input.left(newline);
    const std::optional<QByteArray> origin =
        broadcast::normalizedOrigin(QString::fromLatin1(firstLine));
    if (origin) {
        fuzz::check(*origin == origin->toLower() && origin->indexOf("://") > 0 &&
                        !origin->mid(origin->indexOf("://") + 3).contains('/'),
                    "an origin as a browser writes it", shown(*origin));
        fuzz::check(broadcast::normalizedOrigin(QString::fromLatin1(*origin)) == origin,
                    "a normalized origin stays as it is", shown(*origin));
    }

    // The rest as a request, decided with and without restrictions.
    const QByteArray rest = input.mid(firstLine.size() + 1);
    broadcast::RequestReader reader;
    reader.read(rest.constData(), rest.size());
    if (reader.status() != broadcast::RequestReader::Status::Complete)
        return 0;
    const broadcast::AccessRequest request = broadcast::accessRequestOf(reader.request());
    broadcast::AccessPolicy open;
    fuzz::check(open.decide(request) == broadcast::Access::Allowed, "no options let all in");

    broadcast::AccessPolicy guarded;
    guarded.setAllowedOrigins({"https://dash.example.org"});
    guarded.setToken(kToken);
    const broadcast::Access decided = guarded.decide(request);
    // The token alone: in the header, with no query, or in the query among
    // the request's other parameters.
    broadcast::AccessRequest withToken = request;
    withToken.origins.clear();
    withToken.authorizations = {"Bearer " + kToken};
    const qsizetype queryStart = request.target.indexOf('?');
    const QByteArray path = queryStart < 0 ? request.target : request.target.left(queryStart);
    withToken.target = path;
    fuzz::check(guarded.decide(withToken) == broadcast::Access::Allowed,
                "the token in the header lets a request without an Origin in", shown(input));
    withToken.authorizations.clear();
    withToken.target = path + "?token=" + kToken;
    if (queryStart >= 0) {
        for (const QByteArray& item : request.target.mid(queryStart + 1).split('&'))
            if (!item.startsWith("token="))
                withToken.target += "&" + item;
    }
    if (!request.target.contains('#')) {
        fuzz::check(guarded.decide(withToken) == broadcast::Access::Allowed,
                    "the token in the query lets a request without an Origin in", shown(input));
    }
    if (decided == broadcast::Access::Allowed) {
        broadcast::AccessRequest longer = request;
        longer.target += "&x=1";
        fuzz::check(guarded.decide(longer) == broadcast::Access::Allowed,
                    "more query keeps a request in", shown(input));
        // One token a request: the right one again is one too many.
        broadcast::AccessRequest twice = request;
        twice.authorizations.append("Bearer " + kToken);
        fuzz::check(guarded.decide(twice) == broadcast::Access::NoToken,
                    "a second token refuses a request", shown(input));
    }
    return 0;
}
