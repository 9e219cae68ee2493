/*
 * Counts the table's lines by device and writes the counts as one family. The hash holds the
 * counts; the list beside it holds the order, which a hash does not keep.
 */
#include "metrics/node/networkarp.h"

#include "metrics/node/networkfields.h"
#include "metrics/visiblenames.h"

#include <QHash>
#include <QList>

namespace metrics::node {

namespace {

// IP address, HW type, flags, HW address, mask, device.
constexpr int kArpColumns = 6;

} // namespace

void addArpFamilies(QByteArrayView text, MetricFamilies& out)
{
    QByteArrayView line;
    if (!nextLine(text, line))
        return;
    QList<QString> devices;
    QHash<QString, int> entries;
    while (nextLine(text, line)) {
        QByteArrayView field, device;
        int count = 0;
        while (nextField(line, field)) {
            device = field;
            ++count;
        }
        // The loop has run to the line's end, so device is the last field; with fewer or more than
        // six it need not be the device.
        if (count != kArpColumns)
            continue;
        const QString name = visibleName(device);
        // A new name starts at 0, so the post-increment lists it once.
        int& seen = entries[name];
        if (seen++ == 0)
            devices.append(name);
    }
    if (devices.isEmpty())
        return;
    MetricFamily& family = addFamily(out, "arp_entries", "Neighbours in the ARP table, by device.");
    for (const QString& device : devices)
        family.add({MetricLabel{"device", device}}, entries.value(device));
}

} // namespace metrics::node
