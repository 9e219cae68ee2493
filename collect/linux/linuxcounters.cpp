#include "collect/linux/linuxcollector.h"
#include "metrics/counterkeys.h"
#include "metrics/netcounters.h"
#include "metrics/procparsers.h"
#include "metrics/visiblenames.h"

#include <algorithm>
#include <optional>

namespace collect {

namespace {

// Devices whose I/O is memory, not storage.
bool isMemoryDevice(QStringView name)
{
    return name.startsWith(u"loop") || name.startsWith(u"ram") || name.startsWith(u"zram");
}

constexpr auto kWrapOrReset = metrics::CounterTotals::Lower::WrapOrReset;

constexpr QByteArrayView kOperstate("/operstate");

// Whether an operstate file's text, trimmed, is "down"; bytes beyond ASCII
// are taken as the text they decode to.
bool isDown(QByteArrayView state)
{
    for (const char c : state) {
        if (uchar(c) >= 0x80)
            return QString::fromUtf8(state).trimmed() == u"down";
    }
    return state.trimmed() == "down";
}

} // namespace

bool LinuxCollector::readsLinkStatesFromDump(const QList<metrics::proc::NetDevCounters>& interfaces,
                                             qsizetype heldFiles)
{
    const auto busy = std::count_if(interfaces.cbegin(), interfaces.cend(),
                                    [](const metrics::proc::NetDevCounters& c) {
                                        return c.counters.rxBytes != 0 || c.counters.txBytes != 0;
                                    });
    return busy > heldFiles;
}

void LinuxCollector::collectDisks(metrics::Sample& sample, double now)
{
    // /proc/diskstats has partitions too; /sys/block lists only whole devices,
    // and is read every sample so that a disk plugged in later shows up.
    QStringList wholeDevices = files.shownEntries(u"sys/block");
    wholeDevices.removeIf([](const QString& name) { return isMemoryDevice(name); });
    if (wholeDevices.isEmpty())
        return;
    // /sys/block spells the slash of a device name as '!' (cciss!c0d0).
    for (QString& name : wholeDevices)
        name.replace(u'!', u'/');
    std::sort(wholeDevices.begin(), wholeDevices.end());

    sample.devices.reserve(wholeDevices.size());
    for (const metrics::proc::DiskstatsCounters& counters :
         metrics::proc::parseDiskstats(readShared(u"proc/diskstats", now))) {
        if (!std::binary_search(wholeDevices.cbegin(), wholeDevices.cend(), counters.name))
            continue;
        metrics::DiskSample disk;
        disk.name = counters.name;
        // Sectors of 512 bytes whatever the device's own sector size.
        disk.readBytesPerS =
            rates.update(disk.name, metrics::kDiskReadRate, counters.readSectors, now, 512.0);
        disk.writeBytesPerS =
            rates.update(disk.name, metrics::kDiskWriteRate, counters.writeSectors, now, 512.0);
        // Milliseconds busy per second, as a percentage.
        if (const std::optional<double> busy =
                rates.update(disk.name, metrics::kDiskBusyRate, counters.ioMs, now, 0.1))
            disk.busyPct = std::clamp(*busy, 0.0, 100.0);
        // Some of these are 32 bits wide in the kernel (the milliseconds
        // doing I/O), all of them on 32-bit kernels.
        const auto total = [&](metrics::CounterKey counter, quint64 reading) {
            return totals.carry(disk.name, counter, reading, kWrapOrReset);
        };
        // The sectors' totals are carried before they are made bytes, so
        // that a wrap is seen in the kernel's own counter.
        disk.readBytesTotal = total(metrics::kDiskReadTotal, counters.readSectors) * 512;
        disk.writtenBytesTotal = total(metrics::kDiskWrittenTotal, counters.writeSectors) * 512;
        disk.readsCompletedTotal = total(metrics::kDiskReadsTotal, counters.readsCompleted);
        disk.writesCompletedTotal = total(metrics::kDiskWritesTotal, counters.writesCompleted);
        disk.ioTimeSecondsTotal = double(total(metrics::kDiskIoTimeTotal, counters.ioMs)) / 1000.0;
        disk.readTimeSecondsTotal =
            double(total(metrics::kDiskReadTimeTotal, counters.readMs)) / 1000.0;
        disk.writeTimeSecondsTotal =
            double(total(metrics::kDiskWriteTimeTotal, counters.writeMs)) / 1000.0;
        sample.devices.append(disk);
    }
}

QByteArrayView LinuxCollector::netDevTable(double now)
{
    // /proc/net is the reader's own network; a host's is its PID 1's.
    QByteArrayView table;
    if (host)
        table = readShared(u"proc/1/net/dev", now);
    if (table.isEmpty())
        table = readShared(u"proc/net/dev", now);
    return table;
}

void LinuxCollector::collectNetwork(metrics::Sample& sample, double now)
{
    const QList<metrics::proc::NetDevCounters> interfaces =
        metrics::proc::parseNetDev(netDevTable(now));
    sample.network.reserve(interfaces.size());
    // The links' states from their operstate files, held open, or from one
    // dump past as many busy links as files are held now (fewer under a low
    // descriptor limit). Both say the same.
    std::optional<QHash<QString, bool>> downByName;
    if (links && links->available() && readsLinkStatesFromDump(interfaces, operstates.heldAtMost()))
        downByName = links->read();
    for (qsizetype place = 0; place < interfaces.size(); ++place) {
        const metrics::proc::NetDevCounters& interface = interfaces.at(place);
        if (interface.counters.rxBytes == 0 && interface.counters.txBytes == 0)
            continue;
        // Without an operstate (a container) or with "unknown" (tun, some
        // virtual links) the interface counts as up.
        if (downByName) {
            // A link missing from the dump (just made) counts as up, as
            // one without an operstate file does.
            if (downByName->value(interface.name, false))
                continue;
        } else {
            operstatePath.resize(0);
            metrics::appendNameBytes(operstatePath, interface.name);
            operstatePath.append(kOperstate);
            if (isDown(operstates.readBytes(place, operstatePath)))
                continue;
        }
        metrics::NetSample net;
        net.name = interface.name;
        metrics::countNetwork(net, interface.counters, now, rates, totals);
        sample.network.append(net);
    }
    // Files of links that are gone are closed; with the dump, all of them.
    operstates.finish(downByName ? 0 : interfaces.size());
}

} // namespace collect
