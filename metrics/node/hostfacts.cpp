/*
 * Makes info series and numbers from facts about the host. The os-release text gives up to two
 * families and the clock sources up to two more, added straight to the output, while the UDP
 * socket table is summed into a pair that goes back to the caller. Facts that are text become
 * labels of a series whose value is 1. Text without its expected marks, an ID or NAME field or the
 * queue header, gives no result instead of zeros.
 */
#include "metrics/node/hostfacts.h"

#include <QMap>
#include <QRegularExpression>

namespace metrics::node {

namespace {

// The value of an os-release line: unquoted, with its escapes undone.
QString releaseValue(QByteArrayView raw)
{
    QByteArray value = raw.trimmed().toByteArray();
    // The size test keeps a lone quote, which is first and last character at once, from passing as
    // a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        const char quote = value.front();
        value = value.mid(1, value.size() - 2);
        // Escapes are undone between double quotes only; elsewhere a backslash stays as written.
        if (quote == '"') {
            QByteArray plain;
            for (qsizetype i = 0; i < value.size(); ++i) {
                if (value.at(i) == '\\' && i + 1 < value.size())
                    ++i;
                plain += value.at(i);
            }
            value = plain;
        }
    }
    return QString::fromUtf8(value);
}

// "22.04.3" reads 22.04, "12" 12; a version without a leading number none.
std::optional<double> majorMinor(const QString& version)
{
    // Anchored at the start, so "v12" does not match. The result is a number, not a text: "22.10"
    // reads 22.1.
    static const QRegularExpression leading(QStringLiteral("^([0-9]+)(\\.[0-9]+)?"));
    const QRegularExpressionMatch match = leading.match(version);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = match.captured(0).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

} // namespace

void addOsRelease(const QByteArray& text, MetricFamilies& out)
{
    QMap<QByteArray, QString> fields;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype equals = line.indexOf('=');
        // Covers both a line without '=' (-1) and one with nothing before it (0).
        if (equals <= 0)
            continue;
        // A field given twice keeps its last value.
        fields.insert(line.left(equals), releaseValue(line.mid(equals + 1)));
    }
    if (!fields.contains("ID") && !fields.contains("NAME"))
        return;
    static const char* const kInfoFields[][2] = {
        {"build_id", "BUILD_ID"},
        {"id", "ID"},
        {"id_like", "ID_LIKE"},
        {"image_id", "IMAGE_ID"},
        {"image_version", "IMAGE_VERSION"},
        {"name", "NAME"},
        {"pretty_name", "PRETTY_NAME"},
        {"variant", "VARIANT"},
        {"variant_id", "VARIANT_ID"},
        {"version", "VERSION"},
        {"version_codename", "VERSION_CODENAME"},
        {"version_id", "VERSION_ID"},
    };
    QList<MetricLabel> info;
    // A field the file lacks becomes a label with an empty text, so the set of labels is the same
    // for every host.
    for (const auto& field : kInfoFields)
        info.append(MetricLabel{field[0], fields.value(field[1])});
    addFamily(out, "os_info", "The host's operating system, from its os-release file; always 1.")
        .add(info, 1);
    // A release without a numeric VERSION_ID gets os_info alone.
    if (const std::optional<double> version = majorMinor(fields.value("VERSION_ID")))
        addFamily(out, "os_version", "The major.minor part of the host's operating system version.")
            .add({{"id", fields.value("ID")},
                  {"id_like", fields.value("ID_LIKE")},
                  {"name", fields.value("NAME")}},
                 *version);
}

std::optional<UdpQueues> parseUdpQueues(const QByteArray& text)
{
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || !lines.first().contains("tx_queue"))
        return std::nullopt;
    UdpQueues queues;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // "  sl  local_address rem_address   st tx_queue:rx_queue ..."
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        // The empty piece after the last line feed has a single field and is passed over here.
        if (fields.size() < 5)
            continue;
        const QList<QByteArray> both = fields.at(4).split(':');
        bool txOk = false, rxOk = false;
        // The queues are hexadecimal: "00000000:00000300" adds 0 to tx and 768 to rx. value()
        // gives an empty array when there is no second part, which then fails to convert instead
        // of reading out of range.
        const qulonglong tx = both.value(0).toULongLong(&txOk, 16);
        const qulonglong rx = both.value(1).toULongLong(&rxOk, 16);
        // Both halves have to read before either is added, so a malformed line leaves the two sums
        // alone.
        if (both.size() != 2 || !txOk || !rxOk)
            continue;
        queues.tx += double(tx);
        queues.rx += double(rx);
    }
    return queues;
}

void addClockSources(const QList<ClockSource>& sources, MetricFamilies& out)
{
    if (sources.isEmpty())
        return;
    MetricFamily available;
    available.stem = "time_clocksource_available_info";
    available.help = "A clock source the kernel can use; always 1.";
    MetricFamily current;
    current.stem = "time_clocksource_current_info";
    current.help = "The clock source the kernel uses; always 1.";
    for (const ClockSource& source : sources) {
        for (const QString& name : source.available)
            available.add({{"clocksource", name}, {"device", source.device}}, 1);
        if (!source.current.isEmpty())
            current.add({{"clocksource", source.current}, {"device", source.device}}, 1);
    }
    // Appended only once it has a series, so no family goes out with a name and no samples.
    if (!available.series.isEmpty())
        out.append(std::move(available));
    if (!current.series.isEmpty())
        out.append(std::move(current));
}

} // namespace metrics::node
