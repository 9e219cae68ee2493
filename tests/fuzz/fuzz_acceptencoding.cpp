// An Accept-Encoding field on any bytes: the verdict does not depend on the
// case of the field, a refusal of gzip added at the end always refuses it,
// refusing identity never takes gzip away, and gzip is accepted only where
// the field names it or "*".

#include "broadcast/acceptencoding.h"
#include "tests/fuzz/fuzzcheck.h"

#include <QByteArray>

namespace {

QString shown(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.left(300));
}

// Whether every quoted string the field opens is closed: inside one, a
// backslash takes the next byte as it is.
bool closesItsQuotes(const QByteArray& field)
{
    bool quoted = false;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (quoted && field.at(i) == '\\')
            ++i;
        else if (field.at(i) == '"')
            quoted = !quoted;
    }
    return !quoted;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray field(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool gzip = broadcast::http::acceptsGzip(field);
    fuzz::check(broadcast::http::acceptsGzip(field.toUpper()) == gzip &&
                    broadcast::http::acceptsGzip(field.toLower()) == gzip,
                "any case", shown(field));
    if (gzip) {
        const QByteArray lower = field.toLower();
        fuzz::check(lower.contains("gzip") || lower.contains('*'), "accepted only where named",
                    shown(field));
        fuzz::check(broadcast::http::acceptsGzip("identity;q=0, " + field),
                    "refusing identity keeps gzip", shown(field));
    }
    // Outside any quoted string the field may have left open, a refusal counts.
    if (closesItsQuotes(field)) {
        fuzz::check(!broadcast::http::acceptsGzip(field + ", gzip;q=0"), "gzip refused",
                    shown(field));
        fuzz::check(!broadcast::http::acceptsGzip(field + ",X-GZIP ; Q=0.000"),
                    "its old name refused", shown(field));
    }
    return 0;
}
