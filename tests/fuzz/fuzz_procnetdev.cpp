// /proc/net/dev on any text: one record per interface line with all its
// counters, "lo" left out, counters 0 and 8 of the line.

#include "metrics/procparsers.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

QList<metrics::proc::NetDevCounters> reference(const QString& text)
{
    QList<metrics::proc::NetDevCounters> result;
    for (const QString& line : fuzz::lines(text)) {
        const qsizetype colon = line.indexOf(u':');
        if (colon < 1)
            continue;
        const QString name = line.left(colon).trimmed();
        const QStringList counters = fuzz::fields(line.mid(colon + 1));
        if (name.isEmpty() || name == QLatin1String("lo") || counters.size() < 9)
            continue;
        result.append({name, fuzz::unsignedField(counters[0]), fuzz::unsignedField(counters[8])});
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = fuzz::text(data, size);
    const QList<metrics::proc::NetDevCounters> got = metrics::proc::parseNetDev(text);
    const QList<metrics::proc::NetDevCounters> want = reference(text);

    fuzz::check(got.size() == want.size(), "one record per full interface line",
                QStringLiteral("%1 records, expected %2").arg(got.size()).arg(want.size()));
    for (qsizetype i = 0; i < got.size(); ++i) {
        const auto& g = got.at(i);
        const auto& w = want.at(i);
        fuzz::check(g.name == w.name && g.rxBytes == w.rxBytes && g.txBytes == w.txBytes,
                    "interface record as its line reads",
                    QStringLiteral("record %1: \"%2\" rx %3 tx %4, expected \"%5\" rx %6 tx %7")
                        .arg(i)
                        .arg(g.name)
                        .arg(g.rxBytes)
                        .arg(g.txBytes)
                        .arg(w.name)
                        .arg(w.rxBytes)
                        .arg(w.txBytes));
        fuzz::check(!g.name.isEmpty() && g.name != QLatin1String("lo") && !g.name.contains(u':') &&
                        !g.name.contains(u'\n'),
                    "interface name is the trimmed text before the colon", g.name);
    }
    return 0;
}
