#include "collect/macos/maccollector.h"

#include "collect/macos/gpurules.h"
#include "collect/macos/registryreads.h"
#include "collect/macos/registryvalues.h"
#include "collect/macos/routingmessages.h"
#include "metrics/visiblenames.h"

#include <QByteArray>

namespace collect {

namespace {

// The BSD name of a block-storage driver's media, or empty text.
QString mediaName(darwin::io_registry_entry_t driver)
{
    darwin::io_registry_entry_t child = 0;
    if (darwin::IORegistryEntryGetChildEntry(driver, "IOService", &child) != darwin::kernSuccess ||
        child == 0)
        return QString();
    const IoObject media(child);
    return propertyText(registryProperty(media.get(), "BSD Name").get());
}

QString interfaceName(unsigned int index)
{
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
    while (const darwin::io_object_t next = darwin::IOIteratorNext(iterator.get())) {
        const IoObject driver(next);
        const QString name = mediaName(driver.get());
        const CfRef<darwin::CFTypeRef> statistics = registryProperty(driver.get(), "Statistics");
        if (name.isEmpty() || !isCfKind(statistics.get(), darwin::CFDictionaryGetTypeID()))
            continue;

        const auto counters = static_cast<darwin::CFDictionaryRef>(statistics.get());
        const std::optional<double> read = dictNumber(counters, "Bytes (Read)");
        const std::optional<double> written = dictNumber(counters, "Bytes (Write)");
        metrics::DiskSample disk;
        disk.name = name;
        // A counter without a value is not updated, so its key is forgotten by the prune.
        if (const auto bytes = read ? mac::wholeCount(*read) : std::nullopt)
            disk.readBytesPerS = rates.update(
                QLatin1String("disk/") + name + QLatin1String("/read"), *bytes, now, 1.0);
        if (const auto bytes = written ? mac::wholeCount(*written) : std::nullopt)
            disk.writeBytesPerS = rates.update(
                QLatin1String("disk/") + name + QLatin1String("/write"), *bytes, now, 1.0);
        sample.devices.append(disk);
    }
}

void MacCollector::collectNetwork(metrics::Sample& sample, double now)
{
    int name[6] = {darwin::ctlNet, darwin::pfRoute, 0, 0, darwin::netRtIfList2, 0};
    std::size_t needed = 0;
    if (darwin::sysctl(name, 6, nullptr, &needed, nullptr, 0) != 0 || needed == 0)
        return;
    QByteArray buffer(qsizetype(needed), '\0');
    std::size_t length = needed;
    if (darwin::sysctl(name, 6, buffer.data(), &length, nullptr, 0) != 0)
        return;

    const auto messages =
        mac::interfaceMessages(buffer.constData(), qsizetype(qMin(length, needed)));
    for (const mac::InterfaceMessage& message : messages) {
        const QString interface = interfaceName(message.index);
        if (!mac::isListedInterface(interface, message.flags, message.rxBytes, message.txBytes))
            continue;
        metrics::NetSample net;
        net.name = interface;
        net.rxBytesPerS = rates.update(QLatin1String("net/") + interface + QLatin1String("/rx"),
                                       message.rxBytes, now, 1.0);
        net.txBytesPerS = rates.update(QLatin1String("net/") + interface + QLatin1String("/tx"),
                                       message.txBytes, now, 1.0);
        sample.network.append(net);
    }
}

} // namespace collect
