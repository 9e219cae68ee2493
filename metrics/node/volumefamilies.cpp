/*
 * Builds the file system gauges from a table that pairs each family's name with a function reading
 * its figure. The outer loop goes over the figures and the inner one over the volumes, so a
 * family's series stay together, in the volumes' order.
 */
#include "metrics/node/volumefamilies.h"

#include <optional>

namespace metrics::node {

void addVolumeFamilies(const QList<VolumeSample>& volumes, MetricFamilies& out)
{
    struct Figure
    {
        const char* stem;
        const char* help;
        // A lambda converts to this pointer only if it returns exactly this optional, so one that
        // returns a plain number must spell the type out.
        std::optional<quint64> (*value)(const VolumeSample&);
    };
    static const Figure kFigures[] = {
        {"filesystem_size_bytes", "Filesystem size in bytes.",
         [](const VolumeSample& v) -> std::optional<quint64> { return v.totalBytes; }},
        {"filesystem_free_bytes", "Filesystem free space in bytes.",
         [](const VolumeSample& v) -> std::optional<quint64> {
             // Unsigned subtraction would wrap to a huge number if more were used than the total,
             // so that volume gets no free figure.
             return v.usedBytes <= v.totalBytes ? std::optional(v.totalBytes - v.usedBytes)
                                                : std::nullopt;
         }},
        {"filesystem_avail_bytes", "Filesystem space available to non-root users in bytes.",
         [](const VolumeSample& v) { return v.availableBytes; }},
        {"filesystem_files", "Filesystem total file nodes.",
         [](const VolumeSample& v) { return v.files; }},
        {"filesystem_files_free", "Filesystem total free file nodes.",
         [](const VolumeSample& v) { return v.filesFree; }},
    };
    for (const Figure& figure : kFigures) {
        MetricFamily family{figure.stem, figure.help, MetricType::Gauge, {}};
        for (const VolumeSample& volume : volumes)
            if (const std::optional<quint64> value = figure.value(volume))
                family.add({{"device", volume.device},
                            {"fstype", volume.fs},
                            {"mountpoint", volume.mount}},
                           double(*value));
        // Appended only once it has a series, so a figure that no volume has leaves no empty
        // family.
        if (!family.series.isEmpty())
            out.append(std::move(family));
    }
}

} // namespace metrics::node
