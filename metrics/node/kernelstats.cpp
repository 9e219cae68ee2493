/*
 * Makes metric families from short kernel texts, process counts, the clock and the system's names,
 * and adds them straight to the output. Numbers pass through one helper as optionals, so a value
 * that is absent leaves out its own family and not its neighbours. The system's names become the
 * labels of a single series.
 */
#include "metrics/node/kernelstats.h"

#include "metrics/cgroupfiles.h"

namespace metrics::node {

namespace {

// Only an absent value is left out; a zero is sent. The conversion to double is exact up to 2^53,
// beyond which large limits are rounded.
void addValue(MetricFamilies& out, const char* stem, const char* help,
              const std::optional<quint64>& value)
{
    if (value)
        addFamily(out, stem, help).add(double(*value));
}

} // namespace

void addFilefdFamilies(QByteArrayView fileNr, MetricFamilies& out)
{
    // Allocated, allocated but unused (always 0 since 2.6), maximum.
    QByteArrayView fields[3];
    int count = 0;
    // Each round trims the blanks in front, cuts one field and goes on with the rest, so
    // "1024\t0\t4096\n" gives 1024, 0 and 4096. The count is tested first, which keeps a fourth
    // field from being written past the array.
    while (count < 3 && !(fileNr = fileNr.trimmed()).isEmpty()) {
        qsizetype end = 0;
        while (end < fileNr.size() && fileNr.at(end) != '\t' && fileNr.at(end) != ' ')
            ++end;
        fields[count++] = fileNr.first(end);
        fileNr = fileNr.sliced(end);
    }
    // With fewer than three fields the positions cannot be relied on, so neither family is sent.
    if (count < 3)
        return;
    addValue(out, "filefd_allocated", "File descriptor statistics: allocated.",
             cgroup::parseValue(fields[0]));
    addValue(out, "filefd_maximum", "File descriptor statistics: maximum.",
             cgroup::parseValue(fields[2]));
}

void addEntropyFamilies(QByteArrayView available, QByteArrayView poolSize, MetricFamilies& out)
{
    addValue(out, "entropy_available_bits", "Bits of available entropy.",
             cgroup::parseValue(available));
    addValue(out, "entropy_pool_size_bits", "Bits of entropy pool.", cgroup::parseValue(poolSize));
}

void addProcessFamilies(const ProcessCounts& counts, QByteArrayView pidMax,
                        QByteArrayView threadsMax, MetricFamilies& out)
{
    addValue(out, "processes_pids", "Number of PIDs", counts.pids);
    addValue(out, "processes_threads", "Allocated threads in system", counts.threads);
    addValue(out, "processes_max_processes", "Number of max PIDs limit",
             cgroup::parseValue(pidMax));
    addValue(out, "processes_max_threads", "Limit of threads in the system",
             cgroup::parseValue(threadsMax));
}

void addTimeFamily(double secondsSinceEpoch, MetricFamilies& out)
{
    addFamily(out, "time_seconds", "System time in seconds since epoch (1970).")
        .add(secondsSinceEpoch);
}

std::optional<QString> parseKernelName(QByteArrayView text)
{
    // Only the first line counts, and text without a line feed is taken whole.
    if (const qsizetype end = text.indexOf('\n'); end >= 0)
        text = text.first(end);
    if (text.trimmed().isEmpty())
        return std::nullopt;
    // Trimming served the test for blankness only; blanks around a name are kept.
    return QString::fromUtf8(text);
}

void addUnameFamily(const SystemNames& names, MetricFamilies& out)
{
    // In the order node_exporter writes them.
    const std::pair<const char*, const std::optional<QString>*> labels[] = {
        {"domainname", &names.domainname}, {"machine", &names.machine},
        {"nodename", &names.nodename},     {"release", &names.release},
        {"sysname", &names.sysname},       {"version", &names.version},
    };
    QList<MetricLabel> series;
    // Absent and empty names are both left out, so the labels differ with what the system tells;
    // with none left there is no family.
    for (const auto& [name, value] : labels)
        if (*value && !(*value)->isEmpty())
            series.append(MetricLabel{name, **value});
    if (series.isEmpty())
        return;
    addFamily(out, "uname_info", "Labeled system information as provided by the uname system call.")
        .add(std::move(series), 1);
}

} // namespace metrics::node
