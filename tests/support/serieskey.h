#pragma once

#include "metrics/metricfamily.h"

#include <QString>
#include <QStringList>

// A series of a family read for a scrape as "stem{name=value,...}", its
// labels in their order, so that a failing case shows every label at once
// and two series alike have the same key.
inline QString seriesKey(const metrics::MetricFamily& family, const metrics::MetricSeries& series)
{
    QString key = QString::fromLatin1(family.stem);
    if (!series.labels.isEmpty()) {
        QStringList labels;
        for (const metrics::MetricLabel& label : series.labels)
            labels.append(QString::fromLatin1(label.name) + u'=' + label.value);
        key += u'{' + labels.join(u',') + u'}';
    }
    return key;
}
