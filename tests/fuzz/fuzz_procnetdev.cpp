// /proc/net/dev on any text: one record per interface line with all its
// counters, "lo" left out, counters 0 and 8 of the line.

#include "metrics/procparsers.h"
#include "metrics/visiblenames.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

// Checks parseNetDev against a second reading that cuts each line at its first colon: the name
// before it, the counters after it. Lines that fail a test are skipped without leaving a gap, so
// record i of the parser must be record i of the reference. The entry point compares the byte and
// text overloads with each other first, then the text result with the reference, and last tests
// the names on their own.
QList<metrics::proc::NetDevCounters> reference(const QString& text)
{
    QList<metrics::proc::NetDevCounters> result;
    for (const QString& line : fuzz::lines(text)) {
        const qsizetype colon = line.indexOf(u':');
        // Less than 1 covers both no colon at all (-1) and a colon with nothing before it (0). The
        // kernel's two heading lines have no colon and end here.
        if (colon < 1)
            continue;
        const QString name = line.left(colon).trimmed();
        // Cutting at the colon before splitting into fields lets a counter stand right against it:
        // "eth0:5 ..." still gives 5 as counter 0.
        const QStringList counters = fuzz::fields(line.mid(colon + 1));
        // A colon after blanks alone passes the test above and leaves an empty name here. Counter
        // 8 is read below, so nine counters are the least. "lo" is matched on the trimmed name,
        // before visibleName can rewrite it.
        if (name.isEmpty() || name == QLatin1String("lo") || counters.size() < 9)
            continue;
        metrics::proc::NetDevCounters interface;
        interface.name = metrics::visibleName(name.toUtf8());
        interface.counters.rxBytes = fuzz::unsignedField(counters[0]);
        interface.counters.txBytes = fuzz::unsignedField(counters[8]);
        result.append(interface);
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = fuzz::text(data, size);
    const QList<metrics::proc::NetDevCounters> got = metrics::proc::parseNetDev(text);
    // The file's bytes read as their text does, record for record.
    const QList<metrics::proc::NetDevCounters> fromBytes = metrics::proc::parseNetDev(
        QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    // Names differ only where bytes are not UTF-8: those keep them as escapes.
    const bool utf8 =
        text.toUtf8() == QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size));
    fuzz::check(fromBytes.size() == got.size(), "bytes give as many records as their text");
    for (qsizetype i = 0; i < got.size(); ++i)
        fuzz::check((!utf8 || fromBytes.at(i).name == got.at(i).name) &&
                        fromBytes.at(i).counters.rxBytes == got.at(i).counters.rxBytes &&
                        fromBytes.at(i).counters.txBytes == got.at(i).counters.txBytes,
                    "bytes give the records of their text");
    const QList<metrics::proc::NetDevCounters> want = reference(text);

    fuzz::check(got.size() == want.size(), "one record per full interface line",
                QStringLiteral("%1 records, expected %2").arg(got.size()).arg(want.size()));
    for (qsizetype i = 0; i < got.size(); ++i) {
        const auto& g = got.at(i);
        const auto& w = want.at(i);
        fuzz::check(g.name == w.name && g.counters.rxBytes == w.counters.rxBytes &&
                        g.counters.txBytes == w.counters.txBytes,
                    "interface record as its line reads",
                    QStringLiteral("record %1: \"%2\" rx %3 tx %4, expected \"%5\" rx %6 tx %7")
                        .arg(i)
                        .arg(g.name)
                        .arg(g.counters.rxBytes)
                        .arg(g.counters.txBytes)
                        .arg(w.name)
                        .arg(w.counters.rxBytes)
                        .arg(w.counters.txBytes));
        fuzz::check(!g.name.isEmpty() && g.name != QLatin1String("lo") && !g.name.contains(u':') &&
                        !g.name.contains(u'\n'),
                    "interface name is the trimmed text before the colon", g.name);
    }
    return 0;
}
