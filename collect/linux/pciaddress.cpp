#include "collect/linux/pciaddress.h"

namespace collect {

namespace {

// Hex digits, from one to maxDigits of them; none for anything else.
std::optional<quint32> hexField(QStringView text, int maxDigits)
{
    if (text.isEmpty() || text.size() > maxDigits)
        return std::nullopt;
    quint32 value = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const int digit = u >= u'0' && u <= u'9'   ? u - u'0'
                          : u >= u'a' && u <= u'f' ? u - u'a' + 10
                          : u >= u'A' && u <= u'F' ? u - u'A' + 10
                                                   : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + quint32(digit);
    }
    return value;
}

} // namespace

std::optional<PciAddress> parsePciAddress(QStringView text)
{
    text = text.trimmed();
    const qsizetype firstColon = text.indexOf(u':');
    const qsizetype secondColon = text.indexOf(u':', firstColon + 1);
    const qsizetype dot = text.indexOf(u'.', secondColon + 1);
    if (firstColon < 0 || secondColon < 0 || dot < 0)
        return std::nullopt;
    const auto domain = hexField(text.first(firstColon), 8);
    const auto bus = hexField(text.mid(firstColon + 1, secondColon - firstColon - 1), 2);
    const auto device = hexField(text.mid(secondColon + 1, dot - secondColon - 1), 2);
    const auto function = hexField(text.mid(dot + 1), 1);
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
