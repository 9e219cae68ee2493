// The clocks of /proc/cpuinfo on any text: each processor's last "cpu MHz"
// value at its number, 0.0 where a processor has none.

#include "metrics/procparsers.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

// The parser's own bound on processor numbers: the kernel has far fewer CPUs.
constexpr int kMaxProcessor = 65535;

QList<double> reference(const QString& text)
{
    QList<double> mhz;
    int processor = -1;
    for (const QString& line : fuzz::lines(text)) {
        const qsizetype colon = line.indexOf(u':');
        if (colon < 1)
            continue;
        const QString key = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        if (key == QLatin1String("processor")) {
            processor = fuzz::int32(value).value_or(0);
        } else if (key == QLatin1String("cpu MHz") && processor >= 0 &&
                   processor <= kMaxProcessor) {
            while (mhz.size() <= processor)
                mhz.append(0.0);
            bool ok = false;
            const double clock = value.toDouble(&ok);
            mhz[processor] = ok ? clock : 0.0;
        }
    }
    return mhz;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = fuzz::text(data, size);
    const QList<double> got = metrics::proc::parseCpuInfoMhz(text);
    const QList<double> want = reference(text);

    fuzz::check(got.size() <= kMaxProcessor + 1, "clock list within the processor bound");
    fuzz::check(got.size() == want.size(), "clock list as long as the highest clocked processor",
                QStringLiteral("%1 places, expected %2").arg(got.size()).arg(want.size()));
    for (qsizetype i = 0; i < got.size(); ++i)
        fuzz::check(
            fuzz::sameDouble(got.at(i), want.at(i)), "clock of a processor as its line reads",
            QStringLiteral("processor %1: %2, expected %3").arg(i).arg(got.at(i)).arg(want.at(i)));
    return 0;
}
