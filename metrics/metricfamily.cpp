/*
 * Appends metric families to a list and finds them again by stem with a linear scan.
 */
#include "metrics/metricfamily.h"

namespace metrics {

MetricFamily& addFamily(MetricFamilies& families, const QByteArray& stem, const QByteArray& help,
                        MetricType type)
{
    families.append(MetricFamily{stem, help, type, {}});
    // The reference holds only until the list next grows or goes away.
    return families.last();
}

const MetricFamily* findFamily(const MetricFamilies& families, const QByteArray& stem)
{
    for (const MetricFamily& family : families)
        if (family.stem == stem)
            return &family;
    return nullptr;
}

} // namespace metrics
