/*
 * Finds the graphics cards in sysfs and fills GPU samples from them in two stages. cards() brings
 * the list up to date, with findCard() working out a new card's identity and the paths of its
 * readings; read() then opens just those paths. An empty path in a Card means there is no such
 * reading, and read() skips it. cards() has to run before read(), whose index is a position in the
 * list as cards() last left it. Apart from pci.ids, file contents pass through the one member
 * text, so each value is parsed before the next read overwrites it.
 */
#include "collect/linux/drmgpus.h"

#include "collect/linux/filereader.h"
#include "collect/linux/hwmon.h"
#include "collect/linux/kerneltext.h"
#include "collect/linux/pciids.h"
#include "metrics/gpuclassify.h"
#include "metrics/readingrules.h"

#include <QFileInfo>

#include <algorithm>

namespace collect {

namespace {

// "card0" is a card; "card0-DP-1" is one of its connectors, "renderD128" a node.
int cardNumber(const QString& entry)
{
    if (!entry.startsWith(u"card") || entry.size() == 4)
        return -1;
    int number = 0;
    for (const QChar c : QStringView(entry).mid(4)) {
        // The bound is tested before the multiplication, so number ends at 999999 at most and
        // cannot overflow: a seventh significant digit finds it above 99999 and the name is
        // rejected.
        if (c < u'0' || c > u'9' || number > 99999)
            return -1;
        number = number * 10 + (c.unicode() - u'0');
    }
    return number;
}

// The attribute directory of a device's hwmon chip: the chip of the
// inventory whose entry in sys/class/hwmon leads below the device, the
// lowest-numbered where there are several; else (a tree without the
// class's links) the lowest-numbered directory below the device's hwmon/.
// Empty when it has none.
QString hwmonOf(FileReader& files, const HwmonInventory& chips, const QString& device)
{
    // The closing slash makes the prefix test match whole path components, so a device ending in
    // "00.0" does not claim a chip below "00.01". A device that does not resolve leaves only "/",
    // which the size test below rules out, as every path would start with it.
    const QString below = QFileInfo(files.absolutePath(device)).canonicalFilePath() + u'/';
    const HwmonChip* found = nullptr;
    for (const HwmonChip& chip : chips.chips()) {
        // A chip numbered above the one already found is passed over before its link is resolved,
        // which saves the file system calls.
        if (chip.device.isEmpty() ||
            (found && numberIn(found->dir, u"hwmon", u"") < numberIn(chip.dir, u"hwmon", u"")))
            continue;
        const QString at =
            QFileInfo(files.absolutePath(QStringLiteral("sys/class/hwmon/") + chip.dir))
                .canonicalFilePath();
        if (below.size() > 1 && at.startsWith(below))
            found = &chip;
    }
    if (found)
        return QStringLiteral("sys/class/hwmon/") + found->attributes;

    // Numbers are compared rather than names: with hwmon10 and hwmon2 present the result is
    // hwmon2, which text order would put second.
    QStringList hwmons = files.entries(QString(device + QLatin1String("hwmon")));
    int lowest = -1;
    for (const QString& entry : std::as_const(hwmons)) {
        const int number = numberIn(entry, u"hwmon", u"");
        if (number >= 0 && (lowest < 0 || number < lowest))
            lowest = number;
    }
    return lowest < 0 ? QString() : device + QStringLiteral("hwmon/hwmon%1/").arg(lowest);
}

} // namespace

const QList<DrmGpus::Card>& DrmGpus::cards(FileReader& files, const HwmonInventory& chips)
{
    updateCards(files, chips);
    return list;
}

// Optional readings are set only from files that parse. A file that has gone missing leaves text
// empty, so the value of the file read before it cannot be taken for this one's.
void DrmGpus::read(FileReader& files, int index, metrics::GpuSample& gpu, double nowSec)
{
    const Card& card = list[index];
    gpu.name = card.name;
    gpu.vendor = card.vendor;
    gpu.integrated = card.integrated;
    gpu.memTotalBytes = card.memTotalBytes;
    if (!card.busyPath.isEmpty()) {
        files.read(card.busyPath, text);
        if (const std::optional<quint64> busy = sysfsUnsigned(text))
            gpu.utilPct = metrics::clampedPercent(double(*busy));
    }
    if (!card.vramUsedPath.isEmpty()) {
        files.read(card.vramUsedPath, text);
        gpu.memUsedBytes = sysfsUnsigned(text);
    }
    if (!card.tempPath.isEmpty()) {
        files.read(card.tempPath, text);
        gpu.tempC = plausibleMilliCelsius(text);
    }
    // Microwatts; newer kernels offer only the instant reading.
    std::optional<quint64> microwatts;
    if (!card.powerAveragePath.isEmpty()) {
        files.read(card.powerAveragePath, text);
        microwatts = sysfsUnsigned(text);
    }
    // Tried on every sample in which the average gave no number, not just where its path is empty:
    // amdgpu cards get both paths without a check that the files exist. 35000000 microwatts become
    // 35 W.
    if (!microwatts && !card.powerInputPath.isEmpty()) {
        files.read(card.powerInputPath, text);
        microwatts = sysfsUnsigned(text);
    }
    if (microwatts)
        gpu.powerW = double(*microwatts) / 1e6;
    // findIntelHwmon() sets this path only when it found no power file, so this does not compete
    // with the power set above. A watt is a joule per second, hence the 1e-6: 30000000 microjoules
    // more after 2 s are 15 W.
    if (!card.energyPath.isEmpty()) {
        files.read(card.energyPath, text);
        if (const std::optional<quint64> microjoules = sysfsUnsigned(text))
            gpu.powerW = energy.update(card.energyKey, *microjoules, nowSec, 1e-6);
    }
}

void DrmGpus::updateCards(FileReader& files, const HwmonInventory& chips)
{
    // chipsSeen starts without a value, so the first call always gets here. Emptying the list
    // makes every card count as new below, which is what sends it through findCard() again for
    // fresh hwmon paths.
    if (chipsSeen != chips.generation()) {
        chipsSeen = chips.generation();
        list.clear();
    }
    QList<int> numbers;
    for (const QString& entry : files.entries(u"sys/class/drm")) {
        const int number = cardNumber(entry);
        if (number >= 0)
            numbers.append(number);
    }
    // entries() promises no order, while the list is kept by card number. The pairwise comparison
    // below would take the same cards in another order for a change.
    std::sort(numbers.begin(), numbers.end());

    const bool same =
        numbers.size() == list.size() &&
        std::equal(numbers.cbegin(), numbers.cend(), list.cbegin(),
                   [](int number, const Card& card) { return number == card.number; });
    if (same)
        return;

    // Cards that stay keep what was found; new ones are looked at now.
    QList<Card> updated;
    updated.reserve(numbers.size());
    for (const int number : std::as_const(numbers)) {
        const auto known = std::find_if(list.cbegin(), list.cend(), [number](const Card& card) {
            return card.number == number;
        });
        // A known card is copied with its paths, without touching its files; findCard() costs
        // several reads and perhaps a search of pci.ids.
        updated.append(known != list.cend() ? *known : findCard(files, chips, number));
    }
    // Positions can shift here: when card0 goes, card1 moves from index 1 to 0. An index kept from
    // before this call may name another card.
    list = updated;
    ++changes;
}

DrmGpus::Card DrmGpus::findCard(FileReader& files, const HwmonInventory& chips, int number)
{
    Card card;
    card.number = number;
    const QString device = QStringLiteral("sys/class/drm/card%1/device/").arg(number);

    files.read(QString(device + QLatin1String("vendor")), text);
    const std::optional<unsigned int> vendorId = sysfsHexId(text);
    files.read(QString(device + QLatin1String("device")), text);
    const std::optional<unsigned int> deviceId = sysfsHexId(text);
    card.vendor = metrics::gpuVendorFromPciId(vendorId.value_or(0));

    files.read(QString(device + QLatin1String("uevent")), text);
    card.address = parsePciAddress(ueventValue(text, u"PCI_SLOT_NAME"));
    const QString driver = ueventValue(text, u"DRIVER").toString();
    card.amdgpu = driver == u"amdgpu";
    // The paths are set without looking whether the files exist; a missing one reads as empty text
    // on each sample and gives no value.
    if (card.amdgpu) {
        files.read(QString(device + QLatin1String("mem_info_vram_total")), text);
        card.memTotalBytes = sysfsUnsigned(text);
        card.busyPath = device + QLatin1String("gpu_busy_percent");
        card.vramUsedPath = device + QLatin1String("mem_info_vram_used");
        const QString hwmon = hwmonOf(files, chips, device);
        if (!hwmon.isEmpty()) {
            card.tempPath = hwmon + QLatin1String("temp1_input");
            card.powerAveragePath = hwmon + QLatin1String("power1_average");
            card.powerInputPath = hwmon + QLatin1String("power1_input");
        }
    } else if (driver == u"i915" || driver == u"xe") {
        findIntelHwmon(files, device, hwmonOf(files, chips, device), card);
    }
    // Has to follow the driver branches, since the memory size is one of the inputs. Ids or a size
    // that could not be read go in as 0.
    card.integrated = metrics::isLikelyIntegrated(card.vendor, deviceId.value_or(0),
                                                  card.memTotalBytes.value_or(0));

    if (vendorId && deviceId)
        card.name = deviceName(files, *vendorId, *deviceId);
    // Covers both a missing id and a device that pci.ids does not name.
    if (card.name.isEmpty())
        card.name = QStringLiteral("GPU");
    return card;
}

// Intel's discrete cards have a hwmon of their own (the integrated ones do
// not): a package temperature on xe, and power as an energy counter, or as a
// power reading where the driver offers one.
void DrmGpus::findIntelHwmon(FileReader& files, const QString& device, const QString& hwmon,
                             Card& card)
{
    // Utilisation only where the driver offers it as a plain file.
    files.read(QString(device + QLatin1String("gpu_busy_percent")), text);
    // The file is read once as a trial, and the path is kept only if it holds a number at this
    // moment.
    if (sysfsUnsigned(text))
        card.busyPath = device + QLatin1String("gpu_busy_percent");

    if (hwmon.isEmpty())
        return;
    // Sorted so that "the first one" is the same sensor each time. The order is that of text:
    // temp10_input comes before temp2_input.
    QStringList entries = files.entries(hwmon);
    entries.sort();

    // The package sensor where the sensors are labelled, else the first one.
    for (const QString& entry : std::as_const(entries)) {
        if (!entry.startsWith(u"temp") || !entry.endsWith(u"_input"))
            continue;
        const QString input = hwmon + entry;
        if (card.tempPath.isEmpty())
            card.tempPath = input;
        // Dropping the five letters of "input" keeps the underscore: temp2_input becomes
        // temp2_label. A sensor without a label file reads as empty and does not match.
        files.read(QString(input.chopped(5) + QLatin1String("label")), text);
        if (QStringView(text).trimmed() == u"pkg") {
            card.tempPath = input;
            break;
        }
    }

    if (entries.contains(u"power1_average"))
        card.powerAveragePath = hwmon + QLatin1String("power1_average");
    if (entries.contains(u"power1_input"))
        card.powerInputPath = hwmon + QLatin1String("power1_input");
    if (card.powerAveragePath.isEmpty() && card.powerInputPath.isEmpty()) {
        // The card's own counter where there is one, else the package's.
        for (const QStringView counter : {u"energy1_input", u"energy2_input"}) {
            // The card number in the key keeps the counters of several cards apart, as they share
            // one CounterRates.
            if (entries.contains(counter)) {
                card.energyPath = hwmon + counter.toString();
                card.energyKey = QStringLiteral("gpu/card%1/energy").arg(card.number);
                break;
            }
        }
    }
}

QString DrmGpus::deviceName(FileReader& files, unsigned int vendorId, unsigned int deviceId)
{
    // Vendor in the upper 16 bits, device in the lower: 0x8086 and 0x1234 give 0x80861234.
    const quint32 key = (quint32(vendorId & 0xFFFF) << 16) | (deviceId & 0xFFFF);
    const auto known = names.constFind(key);
    if (known != names.cend())
        return *known;

    QString name;
    for (const QStringView path : {u"usr/share/misc/pci.ids", u"usr/share/hwdata/pci.ids"}) {
        name = pciDeviceName(files.read(path), vendorId, deviceId);
        if (!name.isEmpty())
            break;
    }
    // An empty name is stored too, so that a device the lists do not know does not have these
    // large files read again.
    names.insert(key, name);
    return name;
}

} // namespace collect
