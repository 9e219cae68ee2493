// /proc/diskstats on any text: one record per line of 13 fields or more,
// from fields 2, 5, 9 and 12, with every column up to the 20th the line has.

#include "metrics/procparsers.h"
#include "metrics/visiblenames.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

// Checks parseDiskstats against a second reading of the same text. The reference splits the text
// into lines and each line into fields, and appends its records in line order, so the two lists
// can be compared index by index. The entry point first holds the parser's byte overload against
// its text overload, then the text result against the reference. Lengths are compared before
// elements, because each loop indexes the other list by the length of the parser's text result.
QList<metrics::proc::DiskstatsCounters> reference(const QString& text)
{
    QList<metrics::proc::DiskstatsCounters> result;
    for (const QString& line : fuzz::lines(text)) {
        const QStringList f = fuzz::fields(line);
        // Index 12 is read below, so 13 fields are the least a line may have; a shorter line, an
        // empty one included, gives no record.
        if (f.size() < 13)
            continue;
        // The braces fill the members by position, so the order here must stay that of the struct:
        // name, sectors read, sectors written, I/O milliseconds.
        metrics::proc::DiskstatsCounters disk{metrics::visibleName(f[2].toUtf8()),
                                              fuzz::unsignedField(f[5]), fuzz::unsignedField(f[9]),
                                              fuzz::unsignedField(f[12])};
        // A line of 15 fields gives columns 15, weightedIoMs from field 13 and flushMs 0, as it
        // has no field 19. Only the column count tells a missing column from one that reads 0.
        disk.columns = int(qMin<qsizetype>(f.size(), metrics::proc::kDiskstatsColumns));
        disk.major = fuzz::unsignedField(f[0]);
        disk.weightedIoMs = f.size() > 13 ? fuzz::unsignedField(f[13]) : 0;
        disk.flushMs = f.size() > 19 ? fuzz::unsignedField(f[19]) : 0;
        result.append(disk);
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = fuzz::text(data, size);
    const QList<metrics::proc::DiskstatsCounters> got = metrics::proc::parseDiskstats(text);
    // The file's bytes read as their text does, record for record.
    const QList<metrics::proc::DiskstatsCounters> fromBytes = metrics::proc::parseDiskstats(
        QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    // Names differ only where bytes are not UTF-8: those keep them as escapes.
    const bool utf8 =
        text.toUtf8() == QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size));
    fuzz::check(fromBytes.size() == got.size(), "bytes give as many records as their text");
    for (qsizetype i = 0; i < got.size(); ++i)
        fuzz::check((!utf8 || fromBytes.at(i).name == got.at(i).name) &&
                        fromBytes.at(i).readSectors == got.at(i).readSectors &&
                        fromBytes.at(i).writeSectors == got.at(i).writeSectors &&
                        fromBytes.at(i).ioMs == got.at(i).ioMs,
                    "bytes give the records of their text");
    const QList<metrics::proc::DiskstatsCounters> want = reference(text);

    fuzz::check(got.size() == want.size(), "one record per line of 13 fields",
                QStringLiteral("%1 records, expected %2").arg(got.size()).arg(want.size()));
    for (qsizetype i = 0; i < got.size(); ++i) {
        const auto& g = got.at(i);
        const auto& w = want.at(i);
        fuzz::check(g.name == w.name && g.readSectors == w.readSectors &&
                        g.writeSectors == w.writeSectors && g.ioMs == w.ioMs,
                    "device record as its line reads",
                    QStringLiteral("record %1: \"%2\" %3 %4 %5, expected \"%6\" %7 %8 %9")
                        .arg(i)
                        .arg(g.name)
                        .arg(g.readSectors)
                        .arg(g.writeSectors)
                        .arg(g.ioMs)
                        .arg(w.name)
                        .arg(w.readSectors)
                        .arg(w.writeSectors)
                        .arg(w.ioMs));
        fuzz::check(g.columns == w.columns && g.major == w.major &&
                        g.weightedIoMs == w.weightedIoMs && g.flushMs == w.flushMs,
                    "the columns past the thirteenth as the line has them",
                    QStringLiteral("record %1: %2 columns, expected %3")
                        .arg(i)
                        .arg(g.columns)
                        .arg(w.columns));
        // This looks at the name after visibleName, so whatever that call rewrites must still
        // leave one non-empty field.
        fuzz::check(!g.name.isEmpty() && !g.name.contains(u' ') && !g.name.contains(u'\n'),
                    "device name is one field", g.name);
    }
    return 0;
}
