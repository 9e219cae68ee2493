// Device names from the PCI id database (pci.ids) on any text. Input: the
// vendor and device ids in hex on the first line ("1002 73bf"), the database
// after it.

#include "collect/linux/pciids.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

// Four hex digits, two blanks and the name.
bool entry(const QString& line, unsigned int id, QString& name)
{
    // Seven characters are the least that hold the id, two blanks and one character of name; the
    // size test also guards at(4) and at(5).
    if (line.size() < 7 || line.at(4) != u' ' || line.at(5) != u' ')
        return false;
    unsigned int value = 0;
    for (const QChar c : QStringView(line).left(4)) {
        const ushort u = c.unicode();
        const int d = u >= '0' && u <= '9'   ? u - '0'
                      : u >= 'a' && u <= 'f' ? u - 'a' + 10
                      : u >= 'A' && u <= 'F' ? u - 'A' + 10
                                             : -1;
        if (d < 0)
            return false;
        // Each digit shifts the value by four bits: "73bf" goes 7, 115, 1851, 29631, which is
        // 0x73bf.
        value = value * 16 + unsigned(d);
    }
    if (value != id)
        return false;
    // The name is written only on a match, and may end up empty if just blanks follow the id; the
    // line still counts as found.
    name = line.mid(6).trimmed();
    return true;
}

// Walks the lines with one bit of state: before the vendor's line, or inside its block.
QString reference(const QString& database, unsigned int vendorId, unsigned int deviceId)
{
    bool inVendor = false;
    QString name;
    for (const QString& line : fuzz::lines(database)) {
        // Blank lines and comments are skipped before the state is looked at, so they do not end a
        // vendor's block.
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (!inVendor) {
            // Tabbed lines of other vendors are passed over. A match leaves the vendor's name in
            // name, but it is never returned, since a device match overwrites it first.
            inVendor = !line.startsWith(u'\t') && entry(line, vendorId, name);
        } else if (!line.startsWith(u'\t')) {
            // The first line without a tab closes the block and the search, so a second block with
            // the same vendor id is not consulted.
            return {};
        } else if (!line.startsWith(QLatin1String("\t\t")) && entry(line.mid(1), deviceId, name)) {
            return name;
        }
    }
    return {};
}

// Text that is not hex gives 0, and larger values keep their low 16 bits: "12345" becomes 0x2345.
unsigned int hexId(const QString& field)
{
    bool ok = false;
    return field.toUInt(&ok, 16) & 0xFFFF;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString input = fuzz::text(data, size);
    // Without a line break the whole input is the id line and the database is empty; a missing id
    // becomes 0.
    const qsizetype end = input.indexOf(u'\n');
    const QStringList ids = fuzz::fields(end < 0 ? input : input.left(end));
    const unsigned int vendorId = ids.size() > 0 ? hexId(ids[0]) : 0;
    const unsigned int deviceId = ids.size() > 1 ? hexId(ids[1]) : 0;
    const QString database = end < 0 ? QString() : input.mid(end + 1);

    const QString got = collect::pciDeviceName(database, vendorId, deviceId);
    const QString want = reference(database, vendorId, deviceId);
    fuzz::check(got == want, "the name of the device line in the vendor's block",
                QStringLiteral("%1 %2: \"%3\", expected \"%4\"")
                    .arg(QString::number(vendorId, 16), QString::number(deviceId, 16), got, want));
    fuzz::check(got == got.trimmed() && !got.contains(u'\n'), "a name is one trimmed line", got);
    return 0;
}
