/*
 * Parses attribute texts and names, and gathers series into families when those of one stem arrive
 * scattered. Series go in through add, and moveTo hands over the finished families.
 */
#include "metrics/node/hardwareattributes.h"

namespace metrics::node {

std::optional<qint64> attributeInteger(QStringView text)
{
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // Not ok for trailing text or a value beyond qint64, so neither becomes 0.
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QStringView withoutLineEnd(QStringView text)
{
    while (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

// "temp12" after "temp" gives "12"; "temp" alone or "temp1_input" gives an empty view.
QStringView numberAfter(QStringView name, QStringView prefix)
{
    if (!name.startsWith(prefix) || name.size() == prefix.size())
        return {};
    const QStringView digits = name.sliced(prefix.size());
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return {};
    }
    return digits;
}

void FamiliesByStem::add(const QByteArray& stem, const QByteArray& help, QList<MetricLabel> labels,
                         double value, MetricType type)
{
    QString key = QString::fromLatin1(stem);
    // The null character keeps the values "ab", "c" apart from "a", "bc".
    for (const MetricLabel& label : labels)
        key += u'\0' + label.value;
    if (seen.contains(key))
        return;
    seen.insert(std::move(key));
    auto found = byStem.find(stem);
    // Help and type are taken from the stem's first series; later ones are ignored.
    if (found == byStem.end())
        found = byStem.insert(stem, MetricFamily{stem, help, type, {}});
    found->add(std::move(labels), value);
}

void FamiliesByStem::moveTo(MetricFamilies& out)
{
    for (MetricFamily& family : byStem)
        out.append(std::move(family));
    byStem.clear();
    // Forgotten as well, or a series added again after the move would be dropped.
    seen.clear();
}

} // namespace metrics::node
