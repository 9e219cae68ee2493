/*
 * Reads the load line field by field and makes families from the three averages. The thread total
 * is parsed beside them but gets no family here.
 */
#include "metrics/node/loadavg.h"

#include <cmath>

namespace metrics::node {

LoadAvg parseLoadAvg(QStringView text)
{
    LoadAvg result;
    LoadAverages load{};
    int count = 0;
    for (const QStringView field : text.trimmed().tokenize(u' ', Qt::SkipEmptyParts)) {
        if (count < 3) {
            bool ok = false;
            load[count] = field.toDouble(&ok);
            if (!ok || !std::isfinite(load[count]))
                return result;
            // The averages are handed over at the third number, so a line cut short after two
            // leaves loads empty.
            if (++count == 3)
                result.loads = load;
            continue;
        }
        // "running/total"
        const qsizetype slash = field.indexOf(u'/');
        if (slash > 0) {
            bool ok = false;
            const quint64 tasks = field.sliced(slash + 1).toULongLong(&ok);
            // "7/" fails the conversion, so at() is not reached past the field's end; the digit
            // test refuses a sign, as in "7/+282".
            if (ok && field.at(slash + 1).isDigit())
                result.tasks = tasks;
        }
        break;
    }
    return result;
}

void addLoadFamilies(const LoadAvg& load, MetricFamilies& out)
{
    if (!load.loads)
        return;
    addFamily(out, "load1", "1m load average.").add((*load.loads)[0]);
    addFamily(out, "load5", "5m load average.").add((*load.loads)[1]);
    addFamily(out, "load15", "15m load average.").add((*load.loads)[2]);
}

} // namespace metrics::node
