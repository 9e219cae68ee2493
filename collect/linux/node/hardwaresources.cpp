/*
 * Turns the sysfs trees of sensors, power supplies and thermal devices into metric families, with
 * reading and showing kept apart. readHardwareFamilies does the file access: for each tree it
 * gathers the raw texts device by device, then hands the whole list to a metrics::node function
 * that builds the families. hardwareFamilies opens no file and only passes on the families that
 * place.hardware points to. The paths are relative to the root that the FileReader reads below.
 */
#include "collect/linux/node/hardwaresources.h"

#include "metrics/node/hardwarehwmon.h"
#include "metrics/node/hardwaresupplies.h"
#include "metrics/node/hardwarethermal.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace collect::node {

namespace {

// No leading slash, since the paths are taken below the reader's root; the closing slash lets an
// entry's name be appended directly.
const QString kHwmon = QStringLiteral("sys/class/hwmon/");
const QString kSupplies = QStringLiteral("sys/class/power_supply/");
const QString kThermal = QStringLiteral("sys/class/thermal/");

// Where a chip's `device` leads, below the root: the link's target from the
// chip's own directory (`chipPlace`, where the class entry leads); none
// when the chip has no device.
QString devicePathOf(FileReader& files, const QString& deviceEntry, const QString& chipPlace)
{
    char target[1024];
    const ssize_t size = ::readlink(QFile::encodeName(files.absolutePath(deviceEntry)).constData(),
                                    target, sizeof target);
    // readlink adds no terminating null and cuts a target that is too long, so a size that fills
    // the buffer may be a cut path and is not used. A size of -1 means that the entry is no link
    // or is not there.
    if (size > 0 && size < qsizetype(sizeof target)) {
        // With chipPlace "sys/devices/platform/coretemp.0/hwmon/hwmon0" and the link
        // "../../../coretemp.0", the cleaned path is "sys/devices/platform/coretemp.0".
        const QString link = QFile::decodeName(QByteArray(target, qsizetype(size)));
        // An absolute link names the host's own /sys: the same place below the root.
        return link.startsWith(u'/') ? QDir::cleanPath(link.sliced(1))
                                     : QDir::cleanPath(chipPlace + u'/' + link);
    }
    // A directory of its own, as a copied tree has it.
    return files.entries(deviceEntry).isEmpty() ? QString() : chipPlace + QLatin1String("/device");
}

// The files of dir the families are made from that read as some text.
void readFiles(FileReader& files, const QString& dir, bool (*wanted)(QStringView),
               metrics::node::AttributeTexts& into, QString& text)
{
    for (const QString& name : files.entries(dir)) {
        if (!wanted(name))
            continue;
        // The one buffer is overwritten by each read; a file whose text is empty leaves no entry
        // in the list.
        files.read(QString(dir + u'/' + name), text);
        if (!text.isEmpty())
            into.append({name, text});
    }
}

void readHwmon(FileReader& files, const HwmonInventory& inventory, metrics::MetricFamilies& out,
               QString& text)
{
    QList<metrics::node::HwmonChipTexts> chips;
    for (const HwmonChip& chip : inventory.chips()) {
        const QString entry = kHwmon + chip.dir;
        // The device link is relative to the chip's real directory, not to its class entry: from
        // "sys/class/hwmon/hwmon0" the link "../../../coretemp.0" would wrongly resolve to
        // "sys/coretemp.0". Hence the inventory's target is resolved first, and the class entry
        // serves only where the inventory has none.
        const QString place = chip.device.isEmpty() ? entry : QDir::cleanPath(kHwmon + chip.device);
        const QString deviceEntry = entry + QLatin1String("/device");
        metrics::node::HwmonChipTexts texts;
        files.read(QString(entry + QLatin1String("/name")), texts.nameText);
        const QString devicePath = devicePathOf(files, deviceEntry, place);
        texts.chip = metrics::node::hwmonChipLabel(devicePath, texts.nameText, chip.dir);
        // The order carries meaning: both directories append to the same list, so a sensor file
        // found in both is there twice, the device's after the chip's.
        readFiles(files, entry, metrics::node::isHwmonSensorFile, texts.files, text);
        // Old drivers keep their sensors on the device; where both have a
        // file, the device's is the one.
        if (!devicePath.isEmpty())
            readFiles(files, deviceEntry, metrics::node::isHwmonSensorFile, texts.files, text);
        chips.append(std::move(texts));
    }
    metrics::node::addHwmonFamilies(chips, out);
}

// Fixes the order whatever order the directory is listed in. The comparison is by character, so
// "thermal_zone10" comes before "thermal_zone2".
QStringList sortedEntries(FileReader& files, const QString& dir)
{
    QStringList entries = files.entries(dir);
    entries.sort();
    return entries;
}

void readSupplies(FileReader& files, metrics::MetricFamilies& out, QString& text)
{
    QList<metrics::node::SupplyTexts> supplies;
    for (const QString& name : sortedEntries(files, kSupplies)) {
        metrics::node::SupplyTexts supply{name, {}};
        readFiles(files, kSupplies + name, metrics::node::isSupplyAttribute, supply.files, text);
        // A supply is kept even when none of its attributes gave a text.
        supplies.append(std::move(supply));
    }
    metrics::node::addSupplyFamilies(supplies, out);
}

void readThermal(FileReader& files, metrics::MetricFamilies& out)
{
    QList<metrics::node::ThermalZoneTexts> zones;
    QList<metrics::node::CoolingDeviceTexts> devices;
    for (const QString& entry : sortedEntries(files, kThermal)) {
        const QString dir = kThermal + entry + u'/';
        // An empty number means that the entry is not of that kind, and an entry that is neither a
        // zone nor a cooling device is passed over. The number is only a view, so toString() makes
        // the copy that outlives this turn of the loop.
        if (const QStringView zone = metrics::node::numberAfter(entry, u"thermal_zone");
            !zone.isEmpty()) {
            metrics::node::ThermalZoneTexts texts{zone.toString(), {}, {}};
            files.read(QString(dir + QLatin1String("type")), texts.type);
            files.read(QString(dir + QLatin1String("temp")), texts.temp);
            zones.append(std::move(texts));
        } else if (const QStringView device = metrics::node::numberAfter(entry, u"cooling_device");
                   !device.isEmpty()) {
            metrics::node::CoolingDeviceTexts texts{device.toString(), {}, {}, {}};
            files.read(QString(dir + QLatin1String("type")), texts.type);
            files.read(QString(dir + QLatin1String("cur_state")), texts.curState);
            files.read(QString(dir + QLatin1String("max_state")), texts.maxState);
            devices.append(std::move(texts));
        }
    }
    metrics::node::addThermalFamilies(zones, devices, out);
}

} // namespace

metrics::MetricFamilies readHardwareFamilies(FileReader& files, const HwmonInventory& chips)
{
    metrics::MetricFamilies families;
    // Scratch space shared by the attribute reads, which saves a new string for each file; its
    // content means nothing between them.
    QString text;
    readHwmon(files, chips, families, text);
    readSupplies(files, families, text);
    readThermal(files, families);
    return families;
}

void hardwareFamilies(Place& place, metrics::MetricFamilies& out)
{
    // Without a read to show, no family is added at all. Otherwise the families are copied, so the
    // held ones remain for the next call.
    if (place.hardware)
        out += *place.hardware;
}

} // namespace collect::node
