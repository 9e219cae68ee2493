// node_exporter's hardware families on any attribute files. Input: the
// first line a chip's device path, its name and its directory, separated
// by tabs; then one file a line, NAME=TEXT, read as a chip's, a supply's,
// and a zone's and cooling device's (type, temp, cur_state, max_state).

#include "metrics/node/hardwarehwmon.h"
#include "metrics/node/hardwaresupplies.h"
#include "metrics/node/hardwarethermal.h"
#include "tests/fuzz/fuzzcheck.h"

#include <QSet>

namespace {

// Stricter than the exposition format, which also allows capitals and digits: a name such as
// "temp1" fails here.
bool isLabelName(const QByteArray& name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || c == '_'))
            return false;
    }
    return true;
}

// An empty name passes, as the loop finds nothing to refuse and there is no underscore at either
// end.
bool isHwmonName(const QString& name)
{
    for (const QChar c : name) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u':' || c == u'_'))
            return false;
    }
    return !name.startsWith(u'_') && !name.endsWith(u'_');
}

// Stems sorted, each once; a series's labels named as the format allows and
// no two series of a family alike.
void checkFamilies(const metrics::MetricFamilies& families, const QString& input)
{
    for (qsizetype i = 0; i < families.size(); ++i) {
        const metrics::MetricFamily& family = families[i];
        // A strict comparison of neighbours is enough to prove both order and uniqueness across
        // the whole list, because the ordering is transitive.
        if (i > 0)
            fuzz::check(families[i - 1].stem < family.stem, "stems sorted, each once", input);
        // Starts empty for each family, so two families may hold series with the same labels.
        QSet<QString> seen;
        for (const metrics::MetricSeries& series : family.series) {
            QString key;
            for (const metrics::MetricLabel& label : series.labels) {
                fuzz::check(isLabelName(label.name), "label names of a-z and _", input);
                // The NULs keep name and value apart, so a="bc" and ab="c" give different keys.
                // Labels are joined in the order they come, so the same labels in another order
                // count as a different series.
                key += QString::fromLatin1(label.name) + u'\0' + label.value + u'\0';
            }
            fuzz::check(!seen.contains(key), "no two series alike", input);
            seen.insert(key);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString input = fuzz::text(data, size);
    const QStringList lines = fuzz::lines(input);
    // Missing lines or fields are read with value(), which gives an empty string, so a short or
    // empty input still runs every check below.
    const QStringList chipLine = lines.value(0).split(u'\t');

    const QString label =
        metrics::node::hwmonChipLabel(chipLine.value(0), chipLine.value(1), chipLine.value(2));
    fuzz::check(isHwmonName(label), "a chip label of clean names", input);
    const QString name = metrics::node::hwmonName(chipLine.value(1));
    fuzz::check(isHwmonName(name), "a name of a-z, 0-9, : and _, no _ at either end", input);

    metrics::node::AttributeTexts files;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Only the first equals sign splits a line: "a=b=c" gives the name "a" and the text "b=c".
        // A line with no sign, or with nothing before it, is skipped.
        const qsizetype cut = lines[i].indexOf(u'=');
        if (cut > 0)
            files.append({lines[i].first(cut), lines[i].sliced(cut + 1)});
    }
    metrics::MetricFamilies families;
    metrics::node::addHwmonFamilies({{label, chipLine.value(1), files}}, families);
    checkFamilies(families, input);
    for (const metrics::MetricFamily& family : families)
        fuzz::check(family.stem.startsWith("hwmon_"), "hwmon families only", input);

    // Each group of families is checked by itself; leftovers from the previous group would be
    // judged for order along with the new ones.
    families.clear();
    // The second supply has no attributes at all, yet the check below still expects an info series
    // for it.
    metrics::node::addSupplyFamilies({{QStringLiteral("BAT0"), files}, {QStringLiteral("AC"), {}}},
                                     families);
    checkFamilies(families, input);
    // The first lookup guards the second, which would otherwise dereference a null pointer when
    // the family is absent.
    fuzz::check(metrics::findFamily(families, "power_supply_info") &&
                    metrics::findFamily(families, "power_supply_info")->series.size() == 2,
                "an info series a supply", input);

    families.clear();
    // Picks texts by position, whatever the file's name, and an index past the end gives the text
    // of a default entry. The zone and the cooling device share text 0 as their type.
    const auto text = [&files](int i) { return files.value(i).text; };
    metrics::node::addThermalFamilies({{QStringLiteral("0"), text(0), text(1)}},
                                      {{QStringLiteral("0"), text(0), text(2), text(3)}}, families);
    checkFamilies(families, input);
    return 0;
}
