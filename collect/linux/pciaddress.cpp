/*
 * Cuts the text at two colons and a dot and reads each part as hex: "0000:01:00.0" has them at 4,
 * 7 and 10, giving "0000", "01", "00" and "0".
 */
#include "collect/linux/pciaddress.h"

#include "collect/linux/kerneltext.h"

namespace collect {

std::optional<PciAddress> parsePciAddress(QStringView text)
{
    text = text.trimmed();
    const qsizetype firstColon = text.indexOf(u':');
    const qsizetype secondColon = text.indexOf(u':', firstColon + 1);
    const qsizetype dot = text.indexOf(u'.', secondColon + 1);
    // A separator not found makes the next search start at 0, so dot alone proves nothing and all
    // three are checked.
    if (firstColon < 0 || secondColon < 0 || dot < 0)
        return std::nullopt;
    const auto domain = hexDigits(text.first(firstColon), 8);
    const auto bus = hexDigits(text.mid(firstColon + 1, secondColon - firstColon - 1), 2);
    const auto device = hexDigits(text.mid(secondColon + 1, dot - secondColon - 1), 2);
    const auto function = hexDigits(text.mid(dot + 1), 1);
    // PCI has 32 devices to a bus and 8 functions to a device.
    if (!domain || !bus || !device || !function || *device > 31 || *function > 7)
        return std::nullopt;
    PciAddress address;
    address.domain = *domain;
    address.bus = quint8(*bus);
    address.device = quint8(*device);
    address.function = quint8(*function);
    return address;
}

} // namespace collect
