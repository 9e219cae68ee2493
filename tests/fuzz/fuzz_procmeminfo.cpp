// /proc/meminfo on any text: the five figures follow from the key table the
// text makes, and the used figures never exceed their totals.

#include "metrics/procparsers.h"
#include "tests/fuzz/fuzzcheck.h"

#include <QHash>

#include <limits>

namespace {

// Bytes of a kibibyte count, done in 128 bits and held at the largest 64-bit count.
quint64 bytes(unsigned __int128 kib)
{
    // The product is formed in 128 bits so that it cannot wrap: 2^54 KiB makes 2^64 bytes, one
    // above the 64-bit maximum, and is held there.
    const unsigned __int128 value = kib * 1024;
    return value > std::numeric_limits<quint64>::max() ? std::numeric_limits<quint64>::max()
                                                       : quint64(value);
}

// Collects the keys first and computes afterwards, so the order of different keys in the text does
// not matter. With MemTotal 100 and MemAvailable 40, the figures are 102400 total, 40960 available
// and 61440 used.
metrics::MemorySample reference(const QString& text)
{
    // Inserting a key again replaces its value, so the last line with a given key decides.
    QHash<QString, quint64> table;
    for (const QString& line : fuzz::lines(text)) {
        const qsizetype colon = line.indexOf(u':');
        if (colon < 1)
            continue;
        const QStringList f = fuzz::fields(line.mid(colon + 1));
        // A line with nothing after the colon adds no key: "MemTotal:" alone leaves the memory
        // figures absent instead of zero.
        if (!f.isEmpty())
            table.insert(line.left(colon), fuzz::unsignedField(f.first()));
    }
    const auto number = [&table](const char* key) {
        return table.value(QString::fromLatin1(key), 0);
    };

    metrics::MemorySample memory;
    // Presence of the key decides, not its value: a MemTotal of 0 still gives figures, while a
    // missing one gives none, whatever else is there.
    if (table.contains(QStringLiteral("MemTotal"))) {
        const quint64 total = bytes(number("MemTotal"));
        // MemAvailable is preferred even when it is 0. Otherwise the three parts are added, and
        // the cast on the first makes the whole sum 128 bits wide, so it cannot wrap before
        // bytes() limits it.
        const quint64 available = table.contains(QStringLiteral("MemAvailable"))
                                      ? bytes(number("MemAvailable"))
                                      : bytes((unsigned __int128)number("MemFree") +
                                              number("Buffers") + number("Cached"));
        memory.totalBytes = total;
        memory.availableBytes = available;
        // More available than total would wrap the unsigned subtraction, so used is held at 0.
        memory.usedBytes = available > total ? 0 : total - available;
    }
    if (table.contains(QStringLiteral("SwapTotal"))) {
        // A missing SwapFree reads as 0, which makes the whole swap count as used.
        const quint64 total = bytes(number("SwapTotal"));
        const quint64 free = bytes(number("SwapFree"));
        memory.swapTotalBytes = total;
        memory.swapUsedBytes = free > total ? 0 : total - free;
    }
    return memory;
}

QString shown(const std::optional<quint64>& figure)
{
    return figure ? QString::number(*figure) : QStringLiteral("none");
}

// Compares the optionals themselves, so an absent figure and a figure of 0 are different results.
void compare(const std::optional<quint64>& got, const std::optional<quint64>& want,
             const char* name)
{
    fuzz::check(
        got == want, "memory figure as the key table gives it",
        QStringLiteral("%1: %2, expected %3").arg(QLatin1String(name), shown(got), shown(want)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = fuzz::text(data, size);
    const metrics::MemorySample got = metrics::proc::parseMeminfo(text);
    const metrics::MemorySample want = reference(text);

    compare(got.totalBytes, want.totalBytes, "total");
    compare(got.usedBytes, want.usedBytes, "used");
    compare(got.availableBytes, want.availableBytes, "available");
    compare(got.swapTotalBytes, want.swapTotalBytes, "swap total");
    compare(got.swapUsedBytes, want.swapUsedBytes, "swap used");

    // All three memory figures or none; both swap figures or none.
    fuzz::check(got.totalBytes.has_value() == got.usedBytes.has_value() &&
                    got.totalBytes.has_value() == got.availableBytes.has_value(),
                "memory figures all present or all absent");
    fuzz::check(got.swapTotalBytes.has_value() == got.swapUsedBytes.has_value(),
                "swap figures both present or both absent");
    // The total stands for the other two here: the check above ties their presence to it before
    // they are dereferenced.
    if (got.totalBytes) {
        fuzz::check(*got.usedBytes <= *got.totalBytes, "used memory within the total");
        // The sum holds only while available fits within the total; beyond that used is 0 and
        // available alone exceeds the total, so that case is let through.
        fuzz::check(*got.availableBytes > *got.totalBytes ||
                        *got.usedBytes + *got.availableBytes == *got.totalBytes,
                    "used and available make up the total");
    }
    if (got.swapTotalBytes)
        fuzz::check(*got.swapUsedBytes <= *got.swapTotalBytes, "used swap within the total");
    return 0;
}
