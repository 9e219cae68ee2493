// /proc/stat on any text: every record is what the line rules make of its
// line, and the lines that do not qualify give nothing.

#include "metrics/procparsers.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

// Checks three readings of /proc/stat against each other and against a reference built from the
// line rules. The text overload of parseStat is the middle point: the byte overload and
// parseStatCounters are each compared with it, and then it is compared with the reference. All the
// lists follow line order, so records are matched by index and not by processor number.
QList<metrics::proc::CpuTimes> reference(const QString& text)
{
    QList<metrics::proc::CpuTimes> result;
    for (const QString& line : fuzz::lines(text)) {
        if (!line.startsWith(QLatin1String("cpu")))
            continue;
        const QStringList f = fuzz::fields(line);
        // The name and four values are the least, so that the idle column, field 4, is there.
        if (f.size() < 5)
            continue;
        metrics::proc::CpuTimes times;
        // A bare "cpu" is the total over all processors; it skips this block and keeps the index
        // that CpuTimes starts with.
        if (f[0] != QLatin1String("cpu")) {
            // A processor's number has no sign.
            const QString number = f[0].mid(3);
            // The first character must be a digit before int32 sees the text, so "cpu+1", "cpu-1"
            // and "cpufreq" give no record.
            if (number.isEmpty() || number.front() < u'0' || number.front() > u'9')
                continue;
            const std::optional<int> index = fuzz::int32(number);
            if (!index)
                continue;
            times.cpuIndex = *index;
        }
        // Fields 9 and 10, the guest times, stay out because the kernel already counts them in
        // user and nice. Idle is idle plus iowait, fields 4 and 5: "cpu0 10 20 30 40 50 6 7 8 9 9"
        // gives total 171 and idle 90.
        for (int i = 1; i < f.size() && i <= 8; ++i) {
            const quint64 ticks = fuzz::unsignedField(f[i]);
            times.total += ticks;
            if (i == 4 || i == 5)
                times.idle += ticks;
        }
        result.append(times);
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = fuzz::text(data, size);
    const QList<metrics::proc::CpuTimes> got = metrics::proc::parseStat(text);
    // The file's bytes read as their text does, record for record.
    const QList<metrics::proc::CpuTimes> fromBytes = metrics::proc::parseStat(
        QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    fuzz::check(fromBytes.size() == got.size(), "bytes give as many records as their text");
    for (qsizetype i = 0; i < got.size(); ++i)
        fuzz::check(fromBytes.at(i).cpuIndex == got.at(i).cpuIndex &&
                        fromBytes.at(i).total == got.at(i).total &&
                        fromBytes.at(i).idle == got.at(i).idle,
                    "bytes give the records of their text");
    // A scrape's reading of the whole file: the same records, with guest
    // time only after all eight modes.
    const metrics::proc::StatCounters whole = metrics::proc::parseStatCounters(
        QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    fuzz::check(whole.cpus.size() == got.size(), "a scrape's reading gives the sample's records");
    // The shorter length bounds the loop, so neither list is indexed past its end.
    for (qsizetype i = 0; i < qMin(got.size(), whole.cpus.size()); ++i) {
        const auto& w = whole.cpus.at(i);
        // The modes and their count are compared between the two parsers here; the reference holds
        // sums only.
        fuzz::check(w.cpuIndex == got.at(i).cpuIndex && w.total == got.at(i).total &&
                        w.idle == got.at(i).idle && w.modes == got.at(i).modes &&
                        w.modeCount == got.at(i).modeCount,
                    "a scrape's reading gives the sample's records");
        fuzz::check(w.guestCount >= 0 && w.guestCount <= 2 &&
                        (w.guestCount == 0 || w.modeCount == metrics::kCpuModes),
                    "guest time after the eight modes");
    }
    const QList<metrics::proc::CpuTimes> want = reference(text);

    fuzz::check(got.size() == want.size(), "one record per usable cpu line",
                QStringLiteral("%1 records, %2 usable lines").arg(got.size()).arg(want.size()));
    for (qsizetype i = 0; i < got.size(); ++i) {
        const auto& g = got.at(i);
        const auto& w = want.at(i);
        fuzz::check(g.cpuIndex >= -1, "no processor number below zero but the total's");
        fuzz::check(g.cpuIndex == w.cpuIndex && g.total == w.total && g.idle == w.idle,
                    "record as its line reads",
                    QStringLiteral("record %1: cpu %2 total %3 idle %4, expected cpu %5 total %6 "
                                   "idle %7")
                        .arg(i)
                        .arg(g.cpuIndex)
                        .arg(g.total)
                        .arg(g.idle)
                        .arg(w.cpuIndex)
                        .arg(w.total)
                        .arg(w.idle));
    }
    return 0;
}
