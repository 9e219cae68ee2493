/*
 * Turns the lines of two kernel tables into families, one for a line that passes. Both readers
 * hold the field to letters, digits and underscores before it goes into a metric name, and both
 * keep a set of names for the length of one call, so that a name already written is passed over.
 */
#include "metrics/node/memory.h"

#include "metrics/cgroupfiles.h"
#include "metrics/procparsers.h"
#include "metrics/textlines.h"

#include <QSet>

namespace metrics::node {

namespace {

bool isNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The field's name as a part of a metric name, "Active(anon)" as
// "Active_anon"; empty when it cannot be one.
QByteArray meminfoName(QByteArrayView key)
{
    QByteArray name;
    if (const qsizetype open = key.indexOf('('); open >= 0) {
        // One pair of parentheses, at the end.
        if (!key.endsWith(')') || key.indexOf(')') != key.size() - 1 ||
            key.indexOf('(', open + 1) >= 0)
            return {};
        // For "Active(anon)" open is 6: the six characters before it, an underscore, then "anon)"
        // less its last character.
        name = key.first(open).toByteArray() + '_' + key.sliced(open + 1).chopped(1).toByteArray();
    } else {
        name = key.toByteArray();
    }
    for (const char c : std::as_const(name))
        if (!isNameCharacter(c))
            return {};
    return name;
}

// "pgmajfault" passes through the last test, with "fault" after its first two letters;
// "pgalloc_normal" passes none.
bool isVmstatDefault(QByteArrayView field)
{
    return field.startsWith("oom_kill") || field.startsWith("pgpg") || field.startsWith("pswp") ||
           (field.startsWith("pg") && field.sliced(2).contains("fault"));
}

} // namespace

void addMeminfoFamilies(QByteArrayView text, MetricFamilies& out)
{
    QSet<QByteArray> seen;
    for (const proc::MeminfoLine& line : proc::parseMeminfoLines(text)) {
        QByteArray field = meminfoName(line.key);
        if (field.isEmpty())
            continue;
        // Added before the duplicate test, so a field given once in kibibytes and once as a plain
        // count makes two names.
        if (line.kib)
            field += "_bytes";
        if (seen.contains(field))
            continue;
        seen.insert(field);
        addFamily(out, "memory_" + field, "Memory information field " + field + '.')
            .add(line.kib ? double(line.value) * 1024 : double(line.value));
    }
}

void addVmstatFamilies(QByteArrayView text, MetricFamilies& out)
{
    QSet<QByteArrayView> seen;
    // "pgfault 1932641341"
    keyValueLines(text, [&](QByteArrayView field, QByteArrayView number) {
        if (!isVmstatDefault(field) || seen.contains(field))
            return;
        for (const char c : field)
            if (!isNameCharacter(c))
                return;
        const std::optional<quint64> value = cgroup::parseValue(number);
        if (!value)
            return;
        // Marked only once the number is read, so a line with a bad value does not keep a later
        // good one out.
        seen.insert(field);
        const QByteArray name = field.toByteArray();
        // Untyped in node_exporter; most are counters, but without the
        // suffix a counter's name wants.
        addFamily(out, "vmstat_" + name, "/proc/vmstat information field " + name + '.',
                  MetricType::Untyped)
            .add(double(*value));
    });
}

} // namespace metrics::node
