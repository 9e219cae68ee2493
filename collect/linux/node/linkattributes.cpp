#include "collect/linux/node/linkattributes.h"

#include "collect/linux/heldfiles.h"
#include "metrics/visiblenames.h"

namespace collect::node {

namespace {

// The kernel's names of the operational states (RFC 2863), by number.
constexpr const char* kOperationalStates[] = {
    "unknown", "notpresent", "down", "lowerlayerdown", "testing", "dormant", "up",
};

// A hardware address as sysfs writes one: lowercase hex bytes between colons.
QByteArray hardwareAddress(const QByteArray& bytes)
{
    return bytes.toHex(':');
}

} // namespace

bool hasLinkSettings(const rtnetlink::LinkRecord& link)
{
    return (link.flags & rtnetlink::kLinkUp) != 0;
}

void takeLinkAttributes(const rtnetlink::LinkRecord& link, metrics::node::DeviceAttributes& device)
{
    // A link that is not running is down whatever its state, and has no carrier.
    if (link.operstate && *link.operstate < std::size(kOperationalStates))
        device.operstate = kOperationalStates[*link.operstate];
    else
        device.operstate.clear();
    device.carrier.clear();
    if (hasLinkSettings(link) && link.carrier)
        device.carrier = *link.carrier ? "1" : "0";
    device.mtu = link.mtu ? QByteArray::number(*link.mtu) : QByteArray();
    device.address = hardwareAddress(link.address);
    device.broadcast = hardwareAddress(link.broadcast);
    device.ifalias = link.alias.trimmed();
}

void readAttributeFiles(FileReader& files, metrics::node::DeviceAttributes& device,
                        bool onlySettings)
{
    // Opened from the device's own directory, so that its class link is
    // followed once, not once a file. A name that is not its text's UTF-8
    // is opened by its bytes from sys/class/net.
    QByteArray nameBytes;
    metrics::appendNameBytes(nameBytes, device.device);
    const bool plain = nameBytes == device.device.toUtf8();
    const QString dir =
        plain ? QStringLiteral("sys/class/net/") + device.device : QStringLiteral("sys/class/net");
    HeldFiles attributes(files, dir, 0);
    QByteArray path;
    int file = -1;
    for (const char* name : metrics::node::kDeviceAttributeFiles) {
        QByteArray& attribute = metrics::node::attribute(device, ++file);
        if (onlySettings && &attribute != &device.speed && &attribute != &device.duplex)
            continue;
        QByteArrayView text;
        if (plain) {
            text = attributes.readBytes(-1, QByteArrayView(name));
        } else {
            path = nameBytes + '/' + name;
            text = attributes.readBytes(-1, QByteArrayView(path));
        }
        attribute = text.trimmed().toByteArray();
    }
}

} // namespace collect::node
