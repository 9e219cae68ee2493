#pragma once

#include "metrics/metricfamily.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>

// The attribute files of the kernel's hardware classes (hwmon, power_supply,
// thermal): one value a file, as text.
namespace metrics::node {

// One attribute file of a device's directory, as read.
struct AttributeText
{
    QString name; // "temp1_input"
    QString text; // as read, line feed and all
};
using AttributeTexts = QList<AttributeText>;

// A decimal integer, blanks around it allowed, as sysfs writes one; none for
// anything else, or beyond 64 bits.
std::optional<qint64> attributeInteger(QStringView text);

// The text without its line feeds at the end.
QStringView withoutLineEnd(QStringView text);

// The number after a directory's prefix, as written ("thermal_zone12" ->
// "12"); empty when the rest is no number.
QStringView numberAfter(QStringView name, QStringView prefix);

// Families being made, one a stem, written out sorted by stem; a series
// whose labels its family has already is left out (two files whose names
// come out alike).
class FamiliesByStem
{
public:
    void add(const QByteArray& stem, const QByteArray& help, QList<MetricLabel> labels,
             double value, MetricType type = MetricType::Gauge);
    void moveTo(MetricFamilies& out);

private:
    QMap<QByteArray, MetricFamily> byStem;
    QSet<QString> seen; // each series's stem and labels
};

} // namespace metrics::node
