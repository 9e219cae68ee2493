/*
 * Reads socket counts as pairs of field and value after a protocol's name, then writes them as
 * families, with a further one in bytes where the count is of pages. Counts gather in the object
 * over calls of read(), the first number for a name being kept, so read() has to come before
 * addFamilies().
 */
#include "metrics/node/networksockets.h"

#include "metrics/node/networkfields.h"

namespace metrics::node {

void SocketCounts::read(QByteArrayView text)
{
    QByteArrayView line;
    QByteArray name;
    while (nextLine(text, line)) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 1)
            continue;
        const QByteArrayView protocol = line.first(colon);
        if (protocol.contains(' ') || protocol.contains('\t'))
            continue;
        QByteArrayView pairs = line.sliced(colon + 1);
        QByteArrayView field, value;
        // Two fields are taken at a turn, so a last field without its value is dropped.
        while (nextField(pairs, field) && nextField(pairs, value)) {
            // Bytes are made from the pages below, never taken as written.
            if (field == "mem_bytes")
                continue;
            const std::optional<double> number = decimalNumber(value);
            name = protocol.toByteArray() + '_' + field.toByteArray();
            if (!number || seen.contains(name))
                continue;
            seen.insert(name);
            counts.append(Count{protocol.toByteArray(), field.toByteArray(), *number});
        }
    }
}

void SocketCounts::addFamilies(MetricFamilies& out, double pageBytes) const
{
    for (const Count& count : counts) {
        // Of the "sockets" line just "used" gets a family; its other fields are stored but not
        // written.
        if (count.protocol == "sockets") {
            if (count.field == "used")
                addFamily(out, "sockstat_sockets_used", "Sockets in use.").add(count.value);
            continue;
        }
        // With pages of 4096 bytes, "TCP: mem 3" gives sockstat_TCP_mem 3 and
        // sockstat_TCP_mem_bytes 12288.
        const QByteArray stem = "sockstat_" + count.protocol + '_' + count.field;
        addFamily(out, stem, count.protocol + " sockets counted as " + count.field + '.')
            .add(count.value);
        // The kernel counts a protocol's buffers in pages.
        if (count.field == "mem")
            addFamily(out, stem + "_bytes", "Bytes of " + count.protocol + " socket buffers.")
                .add(count.value * pageBytes);
    }
}

} // namespace metrics::node
