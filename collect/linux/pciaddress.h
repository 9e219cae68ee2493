#pragma once

#include <QStringView>
#include <QtGlobal>

#include <optional>
#include <tuple>

namespace collect {

// Where a device sits on the PCI bus: domain, bus, device and function. The
// same card has the same address whichever interface names it.
struct PciAddress
{
    quint32 domain = 0;
    quint8 bus = 0;
    quint8 device = 0;
    quint8 function = 0;

    friend bool operator==(const PciAddress& a, const PciAddress& b)
    {
        return std::tie(a.domain, a.bus, a.device, a.function) ==
               std::tie(b.domain, b.bus, b.device, b.function);
    }
    friend bool operator<(const PciAddress& a, const PciAddress& b)
    {
        return std::tie(a.domain, a.bus, a.device, a.function) <
               std::tie(b.domain, b.bus, b.device, b.function);
    }
};

// "0000:01:00.0" as sysfs writes it, or with NVML's eight domain digits
// ("00000000:01:00.0"), hex digits in either case; none for anything else.
std::optional<PciAddress> parsePciAddress(QStringView text);

} // namespace collect
