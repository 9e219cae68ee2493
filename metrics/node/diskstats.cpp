/*
 * Lists disk counters and identities as metric families, with helpers that judge a device's name
 * and read its identity. A caller can drop names with isExcludedDisk and fill each row's identity
 * through parseUdevIdentity before handing the rows to addDiskFamilies, which applies no exclusion
 * of its own. There a table drives the output: an entry names its family, the field to read, the
 * unit to convert from and how many columns the line must have.
 */
#include "metrics/node/diskstats.h"

#include <QSet>

namespace metrics::node {

namespace {

// ASCII digits only, as in the expression; QChar::isDigit would also accept the digits of other
// scripts.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isLowerLetter(QChar c)
{
    return c >= u'a' && c <= u'z';
}

// One or more digits, and nothing else.
bool allDigits(QStringView text)
{
    // Without this an empty text would pass, as the loop finds nothing wrong in it.
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (!isDigit(c))
            return false;
    return true;
}

// "nvme" digits "n" digits "p": an NVMe namespace's partition prefix.
bool isNvmePartitionPrefix(QStringView prefix)
{
    if (!prefix.startsWith(u"nvme") || !prefix.endsWith(u'p'))
        return false;
    // Cuts off the leading "nvme" and the final "p", leaving "0n1" of "nvme0n1p". The two tests
    // above ensure at least five characters, so the length cannot be negative.
    const QStringView numbers = prefix.sliced(4, prefix.size() - 5);
    const qsizetype n = numbers.indexOf(u'n');
    // n is -1 without an "n" and 0 with no digits before it; both fail. A second "n" fails as a
    // non-digit in the last part.
    return n > 0 && allDigits(numbers.first(n)) && allDigits(numbers.sliced(n + 1));
}

enum class Unit
{
    Count,
    Sectors,      // of 512 bytes, whatever the device's own
    Milliseconds, // shown in seconds
};

// One family of the output: its texts, and through the member pointer the counter it shows.
struct Column
{
    const char* stem;
    const char* help;
    MetricType type;
    int needsColumns; // the line's columns it takes
    Unit unit;
    quint64 proc::DiskstatsCounters::*field;
};

using C = proc::DiskstatsCounters;
constexpr MetricType kCounter = MetricType::Counter;

// The families come out in this order. Discarded sectors are a plain count here, unlike those read
// and written, which become bytes.
const Column kColumns[] = {
    {"disk_reads_completed_total", "The total number of reads completed successfully.", kCounter,
     13, Unit::Count, &C::readsCompleted},
    {"disk_reads_merged_total", "The total number of reads merged.", kCounter, 13, Unit::Count,
     &C::readsMerged},
    {"disk_read_bytes_total", "The total number of bytes read successfully.", kCounter, 13,
     Unit::Sectors, &C::readSectors},
    {"disk_read_time_seconds_total", "The total number of seconds spent by all reads.", kCounter,
     13, Unit::Milliseconds, &C::readMs},
    {"disk_writes_completed_total", "The total number of writes completed successfully.", kCounter,
     13, Unit::Count, &C::writesCompleted},
    {"disk_writes_merged_total", "The number of writes merged.", kCounter, 13, Unit::Count,
     &C::writesMerged},
    {"disk_written_bytes_total", "The total number of bytes written successfully.", kCounter, 13,
     Unit::Sectors, &C::writeSectors},
    {"disk_write_time_seconds_total", "This is the total number of seconds spent by all writes.",
     kCounter, 13, Unit::Milliseconds, &C::writeMs},
    {"disk_io_now", "The number of I/Os currently in progress.", MetricType::Gauge, 13, Unit::Count,
     &C::ioInProgress},
    {"disk_io_time_seconds_total", "Total seconds spent doing I/Os.", kCounter, 13,
     Unit::Milliseconds, &C::ioMs},
    {"disk_io_time_weighted_seconds_total", "The weighted # of seconds spent doing I/Os.", kCounter,
     14, Unit::Milliseconds, &C::weightedIoMs},
    {"disk_discards_completed_total", "The total number of discards completed successfully.",
     kCounter, 18, Unit::Count, &C::discardsCompleted},
    {"disk_discards_merged_total", "The total number of discards merged.", kCounter, 18,
     Unit::Count, &C::discardsMerged},
    {"disk_discarded_sectors_total", "The total number of sectors discarded successfully.",
     kCounter, 18, Unit::Count, &C::discardedSectors},
    {"disk_discard_time_seconds_total",
     "This is the total number of seconds spent by all discards.", kCounter, 18, Unit::Milliseconds,
     &C::discardMs},
    {"disk_flush_requests_total", "The total number of flush requests completed successfully",
     kCounter, 20, Unit::Count, &C::flushRequests},
    {"disk_flush_requests_time_seconds_total",
     "This is the total number of seconds spent by all flush requests.", kCounter, 20,
     Unit::Milliseconds, &C::flushMs},
};

// 8 sectors give 4096 bytes and 1500 milliseconds give 1.5 seconds; a plain count only changes
// type.
double inUnit(quint64 value, Unit unit)
{
    switch (unit) {
    case Unit::Sectors:
        return double(value) * 512.0;
    case Unit::Milliseconds:
        return double(value) / 1000.0;
    case Unit::Count:
        break;
    }
    return double(value);
}

} // namespace

// Splits the name into a prefix and its trailing digits, then tests the prefix: "sda1" gives "sda"
// and is excluded, while "nvme0n1" gives "nvme0n", which lacks the final "p", and is kept.
bool isExcludedDisk(QStringView device)
{
    // Every prefix the expression allows ends in a letter, so the digits it
    // ends with are all the name's trailing digits.
    qsizetype digitsAt = device.size();
    while (digitsAt > 0 && isDigit(device[digitsAt - 1]))
        --digitsAt;
    // No trailing digits, as in "sda": a whole disk, not a partition.
    if (digitsAt == device.size())
        return false;
    const QStringView prefix = device.first(digitsAt);
    if (prefix == u"ram" || prefix == u"loop" || prefix == u"fd")
        return true;
    // hd, sd, vd or xvd and one letter: a partition of such a disk.
    if (prefix.size() == 3 && (prefix[0] == u'h' || prefix[0] == u's' || prefix[0] == u'v') &&
        prefix[1] == u'd' && isLowerLetter(prefix[2]))
        return true;
    if (prefix.size() == 4 && prefix.startsWith(u"xvd") && isLowerLetter(prefix[3]))
        return true;
    return isNvmePartitionPrefix(prefix);
}

DiskIdentity parseUdevIdentity(QByteArrayView text)
{
    DiskIdentity identity;
    // Each key ends in "=", so a longer name that starts the same, such as ID_MODEL_ENC, does not
    // match ID_MODEL.
    const struct
    {
        QByteArrayView key;
        QString DiskIdentity::*field;
    } kKeys[] = {
        {"E:ID_PATH=", &DiskIdentity::path},         {"E:ID_SERIAL_SHORT=", &DiskIdentity::serial},
        {"E:ID_WWN=", &DiskIdentity::wwn},           {"E:ID_MODEL=", &DiskIdentity::model},
        {"E:ID_REVISION=", &DiskIdentity::revision},
    };
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        // The last line may come without a line break.
        if (end < 0)
            end = text.size();
        const QByteArrayView line = text.sliced(start, end - start);
        // After a last line without a break this is one past the end, which also stops the loop.
        start = end + 1;
        if (!line.startsWith("E:ID_"))
            continue;
        for (const auto& key : kKeys) {
            // The first line of a key counts, as for a duplicate series.
            if (line.startsWith(key.key) && (identity.*key.field).isEmpty()) {
                // An empty value leaves the field empty, so a later line of the same key can still
                // fill it.
                identity.*key.field = QString::fromUtf8(line.sliced(key.key.size()));
                break;
            }
        }
    }
    return identity;
}

void addDiskFamilies(const QList<DiskRow>& disks, MetricFamilies& out)
{
    // The kernel lists a device once; a text with one twice keeps the first.
    QList<const DiskRow*> rows;
    QSet<QString> seen;
    for (const DiskRow& disk : disks) {
        const QString& name = disk.counters.name;
        // A row without a name is dropped, as its series could not be told apart by device.
        if (!name.isEmpty() && !seen.contains(name)) {
            seen.insert(name);
            rows.append(&disk);
        }
    }
    // Families outside, rows inside: all series of a family stay together. A family is added even
    // when no row has its columns.
    for (const Column& column : kColumns) {
        // Used only until the next addFamily, which may move the list's elements.
        MetricFamily& family = addFamily(out, column.stem, column.help, column.type);
        for (const DiskRow* row : rows) {
            const proc::DiskstatsCounters& c = row->counters;
            // A line of 14 columns fills the families up to the weighted time, but none for
            // discards or flushes.
            if (c.columns >= column.needsColumns)
                family.add({{"device", c.name}}, inUnit(c.*column.field, column.unit));
        }
    }
    // The facts are in the labels and the value is a constant 1; what udev did not tell is an
    // empty label.
    MetricFamily& info = addFamily(out, "disk_info", "Info of /sys/block/<block_device>.");
    for (const DiskRow* row : rows) {
        const proc::DiskstatsCounters& c = row->counters;
        const DiskIdentity& id = row->identity;
        info.add({{"device", c.name},
                  {"major", QString::number(c.major)},
                  {"minor", QString::number(c.minor)},
                  {"model", id.model},
                  {"path", id.path},
                  {"revision", id.revision},
                  {"serial", id.serial},
                  {"wwn", id.wwn}},
                 1);
    }
}

} // namespace metrics::node
