/*
 * Sums the per-CPU counters of the connection tracking table and writes them, with the entry count
 * and limit, as families. The header line is turned into a list of places, and the lines below are
 * read against that list by position. One table of names picks the columns to keep and later gives
 * their families the help.
 */
#include "metrics/node/networkconntrack.h"

#include "metrics/node/networkfields.h"

#include <vector>

namespace metrics::node {

namespace {

struct StatColumn
{
    const char* column;
    const char* help;
};

// The statistics node_exporter shows.
const StatColumn kStatColumns[] = {
    {"found", "Searches of the connection tracking table that found an entry."},
    {"invalid", "Packets connection tracking could not track."},
    {"ignore", "Packets already tracked, or not to be."},
    {"insert", "Entries inserted into the connection tracking table."},
    {"insert_failed", "Entries that could not be inserted into the connection tracking table."},
    {"drop", "Packets dropped as connection tracking failed."},
    {"early_drop", "Entries dropped to make room for new ones in a full table."},
    {"search_restart", "Table searches started again as the table was resized."},
};

const StatColumn* statColumn(QByteArrayView name)
{
    for (const StatColumn& column : kStatColumns)
        if (name == QByteArrayView(column.column))
            return &column;
    return nullptr;
}

} // namespace

ConntrackStatistics parseConntrackStatistics(QByteArrayView text)
{
    ConntrackStatistics statistics;
    QByteArrayView header;
    if (!nextLine(text, header))
        return statistics;
    // Each column's place in the sums, or -1 for one not shown; -2 for the
    // entries.
    std::vector<int> sumOf;
    QByteArrayView name;
    while (nextField(header, name)) {
        int sum = -1;
        if (name == "entries") {
            sum = -2;
        } else if (statColumn(name)) {
            sum = int(statistics.sums.size());
            // A column named twice keeps its first place; the second gets -1, so its numbers are
            // not added in as well.
            for (const ConntrackStatistics::Sum& seen : statistics.sums)
                if (seen.column == name)
                    sum = -1;
            if (sum >= 0)
                statistics.sums.append({name.toByteArray(), 0});
        }
        // Pushed for unknown columns too, to keep the places in step with the fields: "entries
        // searched found" gives -2, -1, 0.
        sumOf.push_back(sum);
    }
    QByteArrayView line;
    bool anyLine = false;
    while (nextLine(text, line)) {
        // A line is taken whole or not at all.
        std::vector<double> values;
        QByteArrayView field;
        // Fields beyond the header's columns are not read; too few, or one that is not
        // hexadecimal, leaves values short and the line is skipped.
        while (values.size() < sumOf.size() && nextField(line, field)) {
            const std::optional<double> value = hexNumber(field);
            if (!value)
                break;
            values.push_back(*value);
        }
        if (values.size() < sumOf.size())
            continue;
        anyLine = true;
        for (std::size_t i = 0; i < sumOf.size(); ++i) {
            // Lines with "0000000a" and "00000005" in a shown column sum to 15, while entries
            // keeps the first whole line's number.
            if (sumOf[i] >= 0)
                statistics.sums[sumOf[i]].value += values[i];
            else if (sumOf[i] == -2 && !statistics.entries)
                statistics.entries = values[i];
        }
    }
    // Without one whole line the sums are still their starting zeros, which would pass for real
    // counts.
    if (!anyLine)
        statistics.sums.clear();
    return statistics;
}

std::optional<double> parseSysctlNumber(QByteArrayView text)
{
    // The file's newline has to go first, as decimalNumber takes nothing but digits and a leading
    // '-'.
    return decimalNumber(text.trimmed());
}

void addConntrackFamilies(std::optional<double> entries, std::optional<double> limit,
                          const ConntrackStatistics& statistics, MetricFamilies& out)
{
    if (entries)
        addFamily(out, "nf_conntrack_entries", "Entries in the connection tracking table.")
            .add(*entries);
    if (limit)
        addFamily(out, "nf_conntrack_entries_limit",
                  "The most entries the connection tracking table holds.")
            .add(*limit);
    // The help is looked up without a null test, so a sum's column must be a name in kStatColumns,
    // as the parser's are.
    for (const ConntrackStatistics::Sum& sum : statistics.sums)
        addFamily(out, "nf_conntrack_stat_" + sum.column, statColumn(sum.column)->help)
            .add(sum.value);
}

} // namespace metrics::node
