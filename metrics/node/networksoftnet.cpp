/*
 * Turns the softnet text into three counter families with one series for each CPU. A single pass
 * over the lines keeps a row for each usable one, and the families are built from those rows
 * afterwards, so all three list the same CPUs in the same order. Text without a usable line adds
 * no family.
 */
#include "metrics/node/networksoftnet.h"

#include "metrics/node/networkfields.h"

#include <QSet>

#include <array>
#include <optional>

namespace metrics::node {

namespace {

// The columns read: processed, dropped, times squeezed, and the CPU.
constexpr int kCpuColumn = 12;
constexpr int kReadColumns = kCpuColumn + 1;

// Far above the kernel's own limit on CPUs.
constexpr double kMaxCpu = 65535;

} // namespace

void addSoftnetFamilies(QByteArrayView text, MetricFamilies& out)
{
    struct Row
    {
        QString cpu;
        double processed, dropped, squeezed;
    };
    QList<Row> rows;
    QSet<QString> seen;
    QByteArrayView line;
    // place goes up on every pass, continue included, so a line left out still uses up its number:
    // if the second line is unreadable, the third is still CPU 2.
    for (int place = 0; nextLine(text, line); ++place) {
        std::array<std::optional<double>, kReadColumns> columns;
        int count = 0;
        QByteArrayView field;
        while (count < kReadColumns && nextField(line, field))
            columns[std::size_t(count++)] = hexNumber(field);
        if (count < 3 || !columns[0] || !columns[1] || !columns[2])
            continue;
        double cpu = place;
        if (count > kCpuColumn) {
            // A CPU column that is present but unreadable drops the line instead of falling back
            // to place, which could name another CPU. The limit also keeps the cast to qint64 in
            // range.
            if (!columns[kCpuColumn] || *columns[kCpuColumn] > kMaxCpu)
                continue;
            cpu = *columns[kCpuColumn];
        }
        const QString label = QString::number(qint64(cpu));
        if (seen.contains(label))
            continue;
        seen.insert(label);
        rows.append(Row{label, *columns[0], *columns[1], *columns[2]});
    }
    if (rows.isEmpty())
        return;
    const auto addColumn = [&](const char* stem, const char* help, double Row::*member) {
        MetricFamily& family = addFamily(out, stem, help, MetricType::Counter);
        for (const Row& row : rows)
            family.add({MetricLabel{"cpu", row.cpu}}, row.*member);
    };
    addColumn("softnet_processed_total", "Packets a CPU's network soft interrupts processed.",
              &Row::processed);
    addColumn("softnet_dropped_total", "Packets a CPU dropped, its backlog full.", &Row::dropped);
    addColumn("softnet_times_squeezed_total",
              "Times a CPU's network soft interrupt stopped with work left, out of budget or time.",
              &Row::squeezed);
}

} // namespace metrics::node
