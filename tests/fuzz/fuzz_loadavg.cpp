// /proc/loadavg on any text: the three load averages when the first three
// fields are finite numbers, none otherwise.

#include "collect/linux/kerneltext.h"
#include "tests/fuzz/fuzzcheck.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = fuzz::text(data, size);
    const std::optional<metrics::LoadAverages> got = collect::parseLoadAvg(text);

    const QStringList f = fuzz::fields(text.trimmed());
    std::optional<metrics::LoadAverages> want;
    if (f.size() >= 3) {
        // The optional must hold a value before its elements can be assigned in the loop.
        want = metrics::LoadAverages{};
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            (*want)[i] = f[i].toDouble(&ok);
            if (!ok || !std::isfinite((*want)[i])) {
                want.reset();
                break;
            }
        }
    }
    fuzz::check(got.has_value() == want.has_value(), "load averages from three finite numbers",
                text.left(200));
    if (got) {
        // Exact comparison works because both sides should be the same conversion of the same
        // text, and NaN, which never equals itself, is ruled out.
        for (int i = 0; i < 3; ++i)
            fuzz::check((*got)[i] == (*want)[i] && std::isfinite((*got)[i]),
                        "load average as written", f[i]);
    }
    return 0;
}
