/*
 * Adds a Mac's drives and network interfaces to the sample, the drives from the IOKit registry and
 * the interfaces from the routing sysctl. Each raw counter feeds two stores shared with the rest
 * of the collector: one turns it into a rate per second, the other into a running total. Disk
 * entries are keyed by the media's BSD name, so a driver without one is left out. Both steps have
 * to run before the stores are pruned at the end of the pass.
 */
#include "collect/macos/maccollector.h"

#include "collect/macos/gpurules.h"
#include "collect/macos/registryreads.h"
#include "collect/macos/registryvalues.h"
#include "collect/macos/routingmessages.h"
#include "metrics/counterkeys.h"
#include "metrics/netcounters.h"
#include "metrics/visiblenames.h"

#include <QByteArray>

namespace collect {

namespace {

constexpr auto kWrapOrReset = metrics::CounterTotals::Lower::WrapOrReset;

// The BSD name of a block-storage driver's media, or empty text.
QString mediaName(darwin::io_registry_entry_t driver)
{
    darwin::io_registry_entry_t child = 0;
    if (darwin::IORegistryEntryGetChildEntry(driver, "IOService", &child) != darwin::kernSuccess ||
        child == 0)
        return QString();
    // The child entry comes with a reference that has to be released, so it is wrapped as soon as
    // it is known to exist.
    const IoObject media(child);
    return propertyText(registryProperty(media.get(), "BSD Name").get());
}

QString interfaceName(unsigned int index)
{
    // The index may belong to an interface that has gone since the list was read; the lookup then
    // fails and the name is empty.
    char name[darwin::ifNameSize] = {};
    if (!darwin::if_indextoname(index, name))
        return QString();
    return metrics::visibleName(QByteArrayView(name, qsizetype(qstrnlen(name, sizeof name))));
}

} // namespace

void MacCollector::collectDisks(metrics::Sample& sample, double now)
{
    const IoObject iterator = matchingServices("IOBlockStorageDriver");
    if (!iterator)
        return;
    // The iterator gives 0 at its end, which stops the loop. Each driver comes with a reference of
    // its own, so it is wrapped before any continue can skip the rest.
    while (const darwin::io_object_t next = darwin::IOIteratorNext(iterator.get())) {
        const IoObject driver(next);
        const QString name = mediaName(driver.get());
        const CfRef<darwin::CFTypeRef> statistics = registryProperty(driver.get(), "Statistics");
        if (name.isEmpty() || !isCfKind(statistics.get(), darwin::CFDictionaryGetTypeID()))
            continue;

        // This is a borrowed view of the dictionary that statistics holds, good only while
        // statistics lives.
        const auto counters = static_cast<darwin::CFDictionaryRef>(statistics.get());
        const std::optional<double> read = dictNumber(counters, "Bytes (Read)");
        const std::optional<double> written = dictNumber(counters, "Bytes (Write)");
        metrics::DiskSample disk;
        disk.name = name;
        // A counter without a value is not updated, so its key is forgotten by the prune.
        if (const auto bytes = read ? mac::wholeCount(*read) : std::nullopt)
            disk.readBytesPerS = rates.update(name, metrics::kDiskReadRate, *bytes, now, 1.0);
        if (const auto bytes = written ? mac::wholeCount(*written) : std::nullopt)
            disk.writeBytesPerS = rates.update(name, metrics::kDiskWriteRate, *bytes, now, 1.0);
        // The driver's counters as they are; its times are in nanoseconds.
        const auto total = [&](const char* key,
                               metrics::CounterKey counter) -> std::optional<quint64> {
            const std::optional<double> value = dictNumber(counters, key);
            const std::optional<quint64> whole = value ? mac::wholeCount(*value) : std::nullopt;
            if (!whole)
                return std::nullopt;
            // A missing or unusable value has returned above without touching the store, so the
            // field stays empty; a counter that reads 0 is still carried and reported.
            return totals.carry(name, counter, *whole, kWrapOrReset);
        };
        disk.readBytesTotal = total("Bytes (Read)", metrics::kDiskReadTotal);
        disk.writtenBytesTotal = total("Bytes (Write)", metrics::kDiskWrittenTotal);
        disk.readsCompletedTotal = total("Operations (Read)", metrics::kDiskReadsTotal);
        disk.writesCompletedTotal = total("Operations (Write)", metrics::kDiskWritesTotal);
        // The total is carried in whole nanoseconds and divided only afterwards: 2500000000 gives
        // 2.5 seconds.
        if (const auto ns = total("Total Time (Read)", metrics::kDiskReadTimeTotal))
            disk.readTimeSecondsTotal = double(*ns) / 1e9;
        if (const auto ns = total("Total Time (Write)", metrics::kDiskWriteTimeTotal))
            disk.writeTimeSecondsTotal = double(*ns) / 1e9;
        sample.devices.append(disk);
    }
}

void MacCollector::collectNetwork(metrics::Sample& sample, double now)
{
    // The zeros before and after the list request ask for every address family and every
    // interface.
    int name[6] = {darwin::ctlNet, darwin::pfRoute, 0, 0, darwin::netRtIfList2, 0};
    std::size_t needed = 0;
    if (darwin::sysctl(name, 6, nullptr, &needed, nullptr, 0) != 0 || needed == 0)
        return;
    // The list can change between the two calls. If it has outgrown the buffer the second call
    // fails and this pass adds no interfaces; if it has shrunk, length says how much was written.
    QByteArray buffer(qsizetype(needed), '\0');
    std::size_t length = needed;
    if (darwin::sysctl(name, 6, buffer.data(), &length, nullptr, 0) != 0)
        return;

    const auto messages =
        mac::interfaceMessages(buffer.constData(), qsizetype(qMin(length, needed)));
    for (const mac::InterfaceMessage& message : messages) {
        const QString interface = interfaceName(message.index);
        if (!mac::isListedInterface(interface, message.flags, message.counters.rxBytes,
                                    message.counters.txBytes))
            continue;
        metrics::NetSample net;
        net.name = interface;
        metrics::countNetwork(net, message.counters, now, rates, totals);
        sample.network.append(net);
    }
}

} // namespace collect
