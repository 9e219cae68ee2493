/*
 * Reads fans, sensors, batteries, supplies and energy counters from sysfs, and repeats the last
 * reading until the next one is due. collect() asks the cadence, calls read() when it is time, and
 * copies the result out of last. read() runs find() to bring the lists of chips, supplies and
 * zones up to date, then walks each list to fill last. A walk numbers its files from 0 with a
 * running slot, so a file keeps its slot while its list is unchanged. The string text is scratch
 * space shared by many steps: parse it before the next read overwrites it.
 */
#include "collect/linux/linuxhardware.h"

#include "collect/linux/kerneltext.h"
#include "collect/linux/node/hardwaresources.h"
#include "metrics/readingrules.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <array>

namespace collect {

namespace {

const QString kHwmon = QStringLiteral("sys/class/hwmon");
const QString kSupplies = QStringLiteral("sys/class/power_supply");
const QString kPowercap = QStringLiteral("sys/class/powercap");

// The attribute files of a battery, in the order of their texts below.
constexpr std::array<const char16_t*, 14> kBatteryFiles = {u"status",
                                                           u"capacity",
                                                           u"energy_now",
                                                           u"energy_full",
                                                           u"energy_full_design",
                                                           u"charge_now",
                                                           u"charge_full",
                                                           u"charge_full_design",
                                                           u"voltage_now",
                                                           u"power_now",
                                                           u"current_now",
                                                           u"cycle_count",
                                                           u"time_to_empty_now",
                                                           u"time_to_full_now"};

// field is a position in kBatteryFiles, so both lists must keep the same order and length: field 9
// is power_now there and powerNow here. The index is not checked.
QString& batteryText(BatteryTexts& t, int field)
{
    QString* const texts[] = {&t.status,       &t.capacity,  &t.energyNow,  &t.energyFull,
                              &t.energyDesign, &t.chargeNow, &t.chargeFull, &t.chargeDesign,
                              &t.voltageNow,   &t.powerNow,  &t.currentNow, &t.cycleCount,
                              &t.timeToEmpty,  &t.timeToFull};
    return *texts[field];
}

metrics::ElectricalKind electricalKind(HwmonKind kind)
{
    switch (kind) {
    case HwmonKind::Current:
        return metrics::ElectricalKind::Current;
    case HwmonKind::Power:
        return metrics::ElectricalKind::Power;
    case HwmonKind::Energy:
        return metrics::ElectricalKind::Energy;
    // Fans and temperatures do not get here: readHwmon() handles them before it asks for an
    // electrical kind.
    default:
        return metrics::ElectricalKind::Voltage;
    }
}

// The unit of each kind's files, as a share of the record's unit.
double scaleOf(HwmonKind kind)
{
    // Power and energy files count in millionths, the others in thousandths: 12000000 in a power
    // file is 12 W, 12000 in a voltage file is 12 V.
    return kind == HwmonKind::Power || kind == HwmonKind::Energy ? 1e-6 : 1e-3;
}

} // namespace

bool ReadCadence::due(double nowSec)
{
    // A sample a moment early (a timer's jitter) is on time.
    const double due = next ? *next - kEarlySec : 0.0;
    // The second bound catches a clock that went back: with a period of 5 and the next reading at
    // 110, a time of 104 is before 105 and so is due at once.
    if (next && nowSec < due && nowSec >= *next - every)
        return false;
    // With a period of 5 and a reading planned for 105, one taken at 104.95 plans 110, not 109.95,
    // so early samples do not shift the cadence. One taken at 112 is a whole period late and
    // starts afresh with 117.
    const bool onTime = next && nowSec >= due && nowSec - *next < every;
    next = onTime ? *next + every : nowSec + every;
    return true;
}

LinuxHardware::LinuxHardware(FileReader& files)
    : files(files), hwmonFiles(files, kHwmon, kMostHeld), supplyFiles(files, kSupplies, kMostHeld),
      powercapFiles(files, kPowercap, kMostHeld)
{
}

// Must count the files as readHwmon() and readAlarms() take slots: an input with a fault file and
// two alarms counts four.
qsizetype LinuxHardware::hwmonFilesWanted() const
{
    qsizetype wanted = 0;
    for (const HwmonChip& chip : hwmon.chips()) {
        for (const HwmonInput& input : chip.inputs)
            wanted += 1 + (input.fault.isEmpty() ? 0 : 1) + input.alarms.size();
    }
    return wanted;
}

qsizetype LinuxHardware::supplyFilesWanted() const
{
    qsizetype wanted = mains.size();
    for (const Battery& battery : batteries)
        wanted += battery.files.size();
    return wanted;
}

qsizetype LinuxHardware::filesWanted() const
{
    const qsizetype batteryFiles = supplyFilesWanted() - mains.size();
    return hwmonFilesWanted() + batteryFiles + mains.size() + zones.size();
}

// Each kind is offered what the ones before it left over, and the supplies get all the rest. With
// 100 files to hold, 60 wanted for hwmon and 4 zones, all granted, the supplies are offered 36.
// The return value is the sum of what was granted.
qsizetype LinuxHardware::limitHeldFiles(qsizetype held)
{
    // The hwmon files first: there are the most of them on a large host.
    qsizetype left = held - hwmonFiles.setLimit(qMin<qsizetype>(held, hwmonFilesWanted()));
    left -= powercapFiles.setLimit(qMin<qsizetype>(left, zones.size()));
    left -= supplyFiles.setLimit(left);
    return held - left;
}

QStringList LinuxHardware::namesIn(const QString& dir) const
{
    QStringList entries = files.entries(dir);
    // Sorted so that find() does not take another listing order for a change, and so that
    // batteries and zones keep a steady order.
    entries.sort();
    return entries;
}

void LinuxHardware::find()
{
    hwmon.update(files);
    if (const QStringList names = namesIn(kSupplies); names != suppliesFound) {
        suppliesFound = names;
        findSupplies();
    }
    if (const QStringList names = namesIn(kPowercap); names != zonesFound) {
        zonesFound = names;
        findZones();
    }
}

void LinuxHardware::findSupplies()
{
    batteries.clear();
    mains.clear();
    for (const QString& name : std::as_const(suppliesFound)) {
        const QString dir = kSupplies + u'/' + name + u'/';
        files.read(QString(dir + QLatin1String("type")), text);
        // This is a view into text, so the tests on it must come before the next read into text.
        const QStringView type = QStringView(text).trimmed();
        if (suppliesMachine(type)) {
            mains.append(QFile::encodeName(name + QLatin1String("/online")));
            continue;
        }
        if (type != u"Battery")
            continue;
        // A mouse's or a keyboard's battery is not the machine's.
        files.read(QString(dir + QLatin1String("scope")), text);
        if (QStringView(text).trimmed() == u"Device")
            continue;
        files.read(QString(dir + QLatin1String("present")), text);
        // Only a reading of 0 drops the battery. When the file gives no number the optional is
        // empty, which does not equal 0, and the battery stays.
        if (sysfsUnsigned(text) == quint64(0))
            continue;
        const QStringList present = files.entries(dir);
        Battery battery;
        battery.name = name;
        for (int field = 0; field < int(kBatteryFiles.size()); ++field) {
            const QString file = QString::fromUtf16(kBatteryFiles[std::size_t(field)]);
            // Only attributes the battery has are listed, so readBattery() spends no slot on the
            // others and their texts stay empty.
            if (present.contains(file))
                battery.files.append({QFile::encodeName(name + u'/' + file), field});
        }
        batteries.append(battery);
    }
}

void LinuxHardware::findZones()
{
    zones.clear();
    for (const QString& entry : std::as_const(zonesFound)) {
        // The top zones of the package driver ("intel-rapl:0"); their
        // subzones ("intel-rapl:0:0") are parts of them, and the MMIO
        // interface counts the same package again.
        if (!entry.startsWith(u"intel-rapl:") || entry.count(u':') != 1)
            continue;
        const QString dir = kPowercap + u'/' + entry + u'/';
        files.read(QString(dir + QLatin1String("name")), text);
        const QStringView name = QStringView(text).trimmed();
        // Kept as a bool because name views text, which the read of energy_uj below overwrites.
        const bool package = name.startsWith(u"package");
        if (!package && name != u"psys")
            continue;
        // Only root may read the counters on current kernels: a zone that
        // cannot be read now is left out until it is looked for again.
        files.read(QString(dir + QLatin1String("energy_uj")), text);
        if (!sysfsUnsigned(text))
            continue;
        // The key comes from the entry's name alone, so a zone found again after the list is
        // rebuilt goes on with the same counter in energy.
        zones.append({QStringLiteral("powercap/") + entry,
                      QFile::encodeName(entry + QLatin1String("/energy_uj")), package});
    }
}

void LinuxHardware::readHeld(HeldFiles& held, qsizetype slot, const QByteArray& path, QString& into)
{
    // Sysfs numbers are ASCII: widened as they are.
    const QByteArrayView bytes = held.readBytes(slot, QByteArrayView(path));
    into.resize(bytes.size());
    char16_t* out = reinterpret_cast<char16_t*>(into.data());
    // Through uchar, a byte above 127 is not sign-extended where char is signed: 0xB5 becomes
    // 0x00B5, not 0xFFB5.
    for (const char c : bytes)
        *out++ = char16_t(uchar(c));
}

metrics::BatterySample LinuxHardware::readBattery(const Battery& battery, qsizetype& slot)
{
    // Cleared first, or an attribute this battery lacks would show the text of the battery read
    // before it.
    batteryTexts = BatteryTexts();
    for (const auto& [path, field] : battery.files)
        readHeld(supplyFiles, slot++, path, batteryText(batteryTexts, field));
    metrics::BatterySample sample = batteryReadings(batteryTexts);
    sample.name = battery.name;
    return sample;
}

void LinuxHardware::collect(metrics::Sample& sample, double nowSec)
{
    // Only this path moves the cadence; a direct call of read() renews the readings but leaves the
    // next due time as it was.
    if (cadence.due(nowSec))
        read(nowSec);
    sample.fans = last.fans;
    sample.temperatures = last.temperatures;
    sample.electrical = last.electrical;
    sample.batteries = last.batteries;
    sample.power = last.power;
}

void LinuxHardware::read(double nowSec)
{
    find();
    // The steps below append to the lists in last, so it must start empty, or each reading would
    // be added to the one before. The energy counters live outside it because a rate needs the
    // previous count.
    last = metrics::Sample();
    readHwmon();
    readSupplies();
    readZones(nowSec);
    nodeFamilies =
        familiesWanted ? node::readHardwareFamilies(files, hwmon) : metrics::MetricFamilies();
}

std::optional<bool> LinuxHardware::readAlarms(const QList<QByteArray>& alarms, qsizetype& slot)
{
    std::optional<bool> raised;
    for (const QByteArray& alarm : alarms) {
        // All alarms are read, even after one is found set, so that the slots of the inputs that
        // follow do not shift.
        readHeld(hwmonFiles, slot++, alarm, text);
        // An alarm that gives no number is passed over: one such and a 0 make false, a 0 and a 1
        // make true, and no number at all leaves the result empty.
        if (const std::optional<quint64> value = sysfsUnsigned(text))
            raised = raised.value_or(false) || *value != 0;
    }
    return raised;
}

void LinuxHardware::readHwmon()
{
    temperatureFiles.clear();
    qsizetype slot = 0;
    for (const HwmonChip& chip : hwmon.chips()) {
        for (const HwmonInput& input : chip.inputs) {
            readHeld(hwmonFiles, slot++, input.input, text);
            std::optional<double> value;
            switch (input.kind) {
            case HwmonKind::Fan:
                value = fanRpm(text);
                break;
            case HwmonKind::Temperature:
                value = sensorCelsius(text);
                break;
            default:
                value = scaledReading(text, scaleOf(input.kind));
                break;
            }
            bool fault = false;
            if (!input.fault.isEmpty()) {
                readHeld(hwmonFiles, slot++, input.fault, text);
                fault = faulted(text);
                // The input is still listed, with its name and alarm but no value.
                if (fault)
                    value.reset();
            }
            const std::optional<bool> alarm = readAlarms(input.alarms, slot);
            if (input.kind == HwmonKind::Fan) {
                last.fans.append({input.name, value, input.minRpm, input.maxRpm, alarm});
            } else if (input.kind == HwmonKind::Temperature) {
                last.temperatures.append({input.name, value, alarm});
                // A faulted sensor stays without a reading until the next read.
                temperatureFiles.append(fault ? QByteArray() : input.input);
            } else {
                last.electrical.append({input.name, electricalKind(input.kind), value, alarm});
            }
        }
    }
    hwmonFiles.finish(slot);
}

void LinuxHardware::readSupplies()
{
    metrics::Sample& sample = last;
    qsizetype slot = 0;
    for (const Battery& battery : std::as_const(batteries))
        sample.batteries.append(readBattery(battery, slot));
    // The supplies take the slots after the batteries' files. One supply that is online is enough
    // for onMains to be true; it stays empty when none gives a reading.
    for (const QByteArray& online : std::as_const(mains)) {
        readHeld(supplyFiles, slot++, online, text);
        if (const std::optional<bool> on = supplyOnline(text))
            sample.power.onMains = sample.power.onMains.value_or(false) || *on;
    }
    supplyFiles.finish(slot);
}

void LinuxHardware::readZones(double nowSec)
{
    metrics::Sample& sample = last;
    qsizetype slot = 0;
    std::optional<double> packages;
    bool everyPackage = true;
    for (const Zone& zone : std::as_const(zones)) {
        readHeld(powercapFiles, slot++, zone.energy, text);
        std::optional<double> watts;
        // The counter holds microjoules, so its rate times 1e-6 is in watts: 30000000 more after 2
        // seconds is 15 W. Without a number or a rate, watts stays empty.
        if (const std::optional<quint64> microjoules = sysfsUnsigned(text))
            watts = energy.update(zone.key, *microjoules, nowSec, 1e-6);
        if (watts)
            watts = metrics::plausibleWatts(*watts);
        // The psys zone covers the whole platform, packages included, so it is kept out of their
        // sum.
        if (!zone.package) {
            sample.power.systemW = watts;
        } else if (watts) {
            packages = packages.value_or(0.0) + *watts;
        } else {
            // One package without a reading withholds the total, since a partial sum would pass
            // for a low one: 40 W and 25 W give 65 W, but 40 W and a missing one give nothing.
            // With no package zones the total is empty too.
            everyPackage = false;
        }
    }
    powercapFiles.finish(slot);
    energy.prune();
    if (everyPackage)
        sample.power.cpuPackageW = packages;
}

} // namespace collect
