// CPU lists of /sys (devices/system/cpu/online) on any text: the count of
// CPUs that the ranges name, or 0 for a list that does not read.

#include "collect/linux/kerneltext.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

// "0-3,8-11": numbers and ranges of numbers, in 64 bits so a sum cannot wrap.
std::optional<qint64> named(const QString& list)
{
    if (list.isEmpty())
        return std::nullopt;
    qint64 count = 0;
    for (const QString& range : list.split(u',')) {
        const qsizetype dash = range.indexOf(u'-');
        const std::optional<quint64> from = fuzz::decimal(dash < 0 ? range : range.left(dash));
        const std::optional<quint64> to = fuzz::decimal(dash < 0 ? range : range.mid(dash + 1));
        if (!from || !to || *from > 2147483647u || *to > 2147483647u || *to < *from)
            return std::nullopt;
        count += qint64(*to - *from + 1);
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = fuzz::text(data, size);
    const int got = collect::cpuListCount(text);
    const std::optional<qint64> want = named(text.trimmed());

    fuzz::check(got >= 0, "CPU count not negative", QString::number(got));
    if (!want) {
        fuzz::check(got == 0, "no CPUs from a list that does not read", QString::number(got));
    } else if (*want <= 2147483647) {
        fuzz::check(got == *want, "CPU count as the ranges name",
                    QStringLiteral("%1, expected %2").arg(got).arg(*want));
    } else {
        // More than a count can hold is not a list the kernel writes.
        fuzz::check(got == 0, "no CPUs from a list too long to count", QString::number(got));
    }
    return 0;
}
