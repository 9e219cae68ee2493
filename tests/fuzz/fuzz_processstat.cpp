// A process's stat line on any bytes: no crash, and a line that is read has
// its name between the first "(" and the last ")", a one-letter state after
// them, and the numbers it gives written where the line has them.

#include "metrics/processstat.h"
#include "tests/fuzz/fuzzcheck.h"

#include <QByteArrayView>
#include <QList>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView line(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<metrics::proc::ProcessStat> got = metrics::proc::parseProcessStat(line);
    if (!got)
        return 0;

    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    fuzz::check(open >= 0 && close > open, "a line read has its parentheses");
    fuzz::check(got->name == line.sliced(open + 1, close - open - 1),
                "the name is what stands between the first ( and the last )");
    const QList<QByteArray> fields = line.sliced(close + 1).toByteArray().trimmed().split(' ');
    fuzz::check(fields.size() >= 22, "a line read reaches the resident size");
    fuzz::check(fields.at(0).size() == 1 && fields.at(0).at(0) == got->state,
                "the state is the one letter after the name");
    fuzz::check(fields.at(11).toULongLong() == got->userTicks, "utime is field 14");
    fuzz::check(fields.at(12).toULongLong() == got->systemTicks, "stime is field 15");
    fuzz::check(fields.at(21).toULongLong() == got->residentPages, "rss is field 24");
    return 0;
}
