// /proc/uptime on any text: the whole seconds of the first field, or none
// when that field is not a non-negative number.

#include "metrics/procparsers.h"
#include "tests/fuzz/fuzzcheck.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = fuzz::text(data, size);
    const std::optional<quint64> got = metrics::proc::parseUptime(text);

    const QStringList f = fuzz::fields(text.trimmed());
    const QString first = f.isEmpty() ? QString() : f.first();
    bool ok = false;
    const double seconds = first.toDouble(&ok);
    if (!ok || std::isnan(seconds) || seconds < 0.0) {
        fuzz::check(!got, "no uptime from a first field that is not a non-negative number", first);
        return 0;
    }
    // Beyond 64 bits there is no whole count to give.
    if (seconds >= 18446744073709551616.0) {
        fuzz::check(!got, "no uptime beyond 64 bits", first);
        return 0;
    }
    fuzz::check(got.has_value(), "uptime from a non-negative number", first);
    fuzz::check(*got == quint64(std::trunc(seconds)), "uptime rounded toward zero",
                QStringLiteral("%1 from %2").arg(*got).arg(first));
    return 0;
}
