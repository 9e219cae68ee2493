#include "collect/linux/pciids.h"

#include "collect/linux/kerneltext.h"

namespace collect {

namespace {

// "1002  Advanced Micro Devices" or, one tab in, "73bf  Navi 21": four hex
// digits and two blanks before the name.
bool matchesId(QStringView line, unsigned int id, QStringView& name)
{
    if (line.size() < 7 || line.at(4) != u' ' || line.at(5) != u' ')
        return false;
    const std::optional<quint32> value = hexDigits(line.left(4), 4);
    if (value != id)
        return false;
    name = line.mid(6).trimmed();
    return true;
}

} // namespace

QString pciDeviceName(QStringView pciIds, unsigned int vendorId, unsigned int deviceId)
{
    bool inVendor = false;
    for (const QStringView line : pciIds.tokenize(u'\n')) {
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        QStringView name;
        if (!inVendor) {
            inVendor = !line.startsWith(u'\t') && matchesId(line, vendorId, name);
            continue;
        }
        // The vendor's block ends at the next line that is not indented.
        if (!line.startsWith(u'\t'))
            return {};
        if (!line.startsWith(u"\t\t") && matchesId(line.mid(1), deviceId, name))
            return name.toString();
    }
    return {};
}

} // namespace collect
