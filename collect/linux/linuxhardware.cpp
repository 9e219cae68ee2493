#include "collect/linux/linuxhardware.h"

#include "collect/linux/kerneltext.h"
#include "metrics/readingrules.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <array>

namespace collect {

namespace {

constexpr double kFindAgainSec = 60.0;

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

QString& batteryText(BatteryTexts& t, int field)
{
    QString* const texts[] = {&t.status,       &t.capacity,  &t.energyNow,  &t.energyFull,
                              &t.energyDesign, &t.chargeNow, &t.chargeFull, &t.chargeDesign,
                              &t.voltageNow,   &t.powerNow,  &t.currentNow, &t.cycleCount,
                              &t.timeToEmpty,  &t.timeToFull};
    return *texts[field];
}

// The number after a prefix ("hwmon12" -> 12, "temp3_input" with suffix
// "_input" -> 3); -1 when there is none.
int numberIn(QStringView name, QStringView prefix, QStringView suffix)
{
    if (!name.startsWith(prefix) || !name.endsWith(suffix) ||
        name.size() <= prefix.size() + suffix.size())
        return -1;
    const QStringView digits =
        name.sliced(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 6)
        return -1;
    int number = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return -1;
        number = number * 10 + (c.unicode() - u'0');
    }
    return number;
}

// Names that repeat (two NVMe drives, two DIMMs) get " 2", " 3", ... in order.
template <typename T> void makeUnique(QList<T>& list)
{
    QHash<QString, int> seen;
    for (T& item : list) {
        const int count = ++seen[item.name];
        if (count > 1)
            item.name += QStringLiteral(" %1").arg(count);
    }
}

} // namespace

LinuxHardware::LinuxHardware(FileReader& files)
    : files(files), hwmonFiles(files, kHwmon, kMostHeld), supplyFiles(files, kSupplies, kMostHeld),
      powercapFiles(files, kPowercap, kMostHeld)
{
    find(0.0);
}

qsizetype LinuxHardware::filesWanted() const
{
    qsizetype batteryFiles = 0;
    for (const Battery& battery : batteries)
        batteryFiles += battery.files.size();
    return fans.size() + sensors.size() + batteryFiles + mains.size() + zones.size();
}

qsizetype LinuxHardware::limitHeldFiles(qsizetype held)
{
    // The hwmon files first: there are the most of them on a large host.
    qsizetype left =
        held - hwmonFiles.setLimit(qMin<qsizetype>(held, fans.size() + sensors.size()));
    left -= powercapFiles.setLimit(qMin<qsizetype>(left, zones.size()));
    left -= supplyFiles.setLimit(left);
    return held - left;
}

QStringList LinuxHardware::namesNow() const
{
    QStringList names;
    for (const QString& dir : {kHwmon, kSupplies, kPowercap}) {
        QStringList entries = files.entries(dir);
        entries.sort();
        names += entries;
        names.append(QString()); // between the directories
    }
    return names;
}

void LinuxHardware::find(double nowSec)
{
    foundAt = nowSec;
    foundIn = namesNow();
    readAt.reset(); // what was found is read at once
    findHwmon();
    findSupplies();
    findZones();
}

void LinuxHardware::findHwmon()
{
    struct Chip
    {
        QString name;
        int number;
        QString dir;
    };
    QList<Chip> chips;
    for (const QString& entry : files.entries(kHwmon)) {
        const int number = numberIn(entry, u"hwmon", u"");
        if (number < 0)
            continue;
        files.read(QString(kHwmon + u'/' + entry + QLatin1String("/name")), text);
        chips.append({text.trimmed(), number, entry});
    }
    // By name, so that the order does not follow the order drivers loaded in.
    std::sort(chips.begin(), chips.end(), [](const Chip& a, const Chip& b) {
        return a.name != b.name ? a.name < b.name : a.number < b.number;
    });

    fans.clear();
    sensors.clear();
    for (const Chip& chip : std::as_const(chips)) {
        const QString dir = kHwmon + u'/' + chip.dir + u'/';
        QList<int> fanNumbers, tempNumbers;
        for (const QString& file : files.entries(dir)) {
            if (const int n = numberIn(file, u"fan", u"_input"); n >= 0)
                fanNumbers.append(n);
            else if (const int t = numberIn(file, u"temp", u"_input"); t >= 0)
                tempNumbers.append(t);
        }
        std::sort(fanNumbers.begin(), fanNumbers.end());
        std::sort(tempNumbers.begin(), tempNumbers.end());
        for (const int n : std::as_const(fanNumbers)) {
            const QString stem = QStringLiteral("fan%1_").arg(n);
            Fan fan;
            files.read(QString(dir + stem + QLatin1String("label")), text);
            fan.name = hwmonSensorName(chip.name, text, QStringLiteral("fan%1").arg(n));
            fan.input = QFile::encodeName(chip.dir + u'/' + stem + QLatin1String("input"));
            files.read(QString(dir + stem + QLatin1String("min")), text);
            fan.minRpm = fanRpm(text);
            files.read(QString(dir + stem + QLatin1String("max")), text);
            fan.maxRpm = fanRpm(text);
            // A maximum of 0 is one that was never set.
            if (fan.maxRpm && *fan.maxRpm == 0.0)
                fan.maxRpm.reset();
            fans.append(fan);
        }
        for (const int n : std::as_const(tempNumbers)) {
            const QString stem = QStringLiteral("temp%1_").arg(n);
            Sensor sensor;
            files.read(QString(dir + stem + QLatin1String("label")), text);
            sensor.name = hwmonSensorName(chip.name, text, QStringLiteral("temp%1").arg(n));
            sensor.input = QFile::encodeName(chip.dir + u'/' + stem + QLatin1String("input"));
            sensors.append(sensor);
        }
    }
    makeUnique(fans);
    makeUnique(sensors);
}

void LinuxHardware::findSupplies()
{
    QStringList names = files.entries(kSupplies);
    names.sort();
    batteries.clear();
    mains.clear();
    for (const QString& name : std::as_const(names)) {
        const QString dir = kSupplies + u'/' + name + u'/';
        files.read(QString(dir + QLatin1String("type")), text);
        const QStringView type = QStringView(text).trimmed();
        if (type == u"Mains") {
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
        if (sysfsUnsigned(text) == quint64(0))
            continue;
        const QStringList present = files.entries(dir);
        Battery battery;
        battery.name = name;
        for (int field = 0; field < int(kBatteryFiles.size()); ++field) {
            const QString file = QString::fromUtf16(kBatteryFiles[std::size_t(field)]);
            if (present.contains(file))
                battery.files.append({QFile::encodeName(name + u'/' + file), field});
        }
        batteries.append(battery);
    }
}

void LinuxHardware::findZones()
{
    zones.clear();
    QStringList entries = files.entries(kPowercap);
    entries.sort();
    for (const QString& entry : std::as_const(entries)) {
        // The top zones of the package driver ("intel-rapl:0"); their
        // subzones ("intel-rapl:0:0") are parts of them, and the MMIO
        // interface counts the same package again.
        if (!entry.startsWith(u"intel-rapl:") || entry.count(u':') != 1)
            continue;
        const QString dir = kPowercap + u'/' + entry + u'/';
        files.read(QString(dir + QLatin1String("name")), text);
        const QStringView name = QStringView(text).trimmed();
        const bool package = name.startsWith(u"package");
        if (!package && name != u"psys")
            continue;
        // Only root may read the counters on current kernels: a zone that
        // cannot be read now is left out until it is looked for again.
        files.read(QString(dir + QLatin1String("energy_uj")), text);
        if (!sysfsUnsigned(text))
            continue;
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
    for (const char c : bytes)
        *out++ = char16_t(uchar(c));
}

metrics::BatterySample LinuxHardware::readBattery(const Battery& battery, qsizetype& slot)
{
    batteryTexts = BatteryTexts();
    for (const auto& [path, field] : battery.files)
        readHeld(supplyFiles, slot++, path, batteryText(batteryTexts, field));
    metrics::BatterySample sample = batteryReadings(batteryTexts);
    sample.name = battery.name;
    return sample;
}

void LinuxHardware::collect(metrics::Sample& sample, double nowSec)
{
    if (!foundAt || nowSec < *foundAt) {
        find(nowSec);
    } else if (nowSec - *foundAt >= kFindAgainSec) {
        // Looked for again only when a chip, a supply or a zone came or went.
        if (namesNow() != foundIn)
            find(nowSec);
        else
            foundAt = nowSec;
    }
    if (!readAt || nowSec - *readAt >= kReadEverySec || nowSec < *readAt)
        read(nowSec);
    sample.fans = last.fans;
    sample.temperatures = last.temperatures;
    sample.batteries = last.batteries;
    sample.power = last.power;
}

void LinuxHardware::read(double nowSec)
{
    readAt = nowSec;
    metrics::Sample& sample = last;
    sample = metrics::Sample();

    sample.fans.reserve(fans.size());
    sample.temperatures.reserve(sensors.size());
    qsizetype slot = 0;
    for (const Fan& fan : std::as_const(fans)) {
        readHeld(hwmonFiles, slot++, fan.input, text);
        sample.fans.append({fan.name, fanRpm(text), fan.minRpm, fan.maxRpm, std::nullopt});
    }
    for (const Sensor& sensor : std::as_const(sensors)) {
        readHeld(hwmonFiles, slot++, sensor.input, text);
        sample.temperatures.append({sensor.name, plausibleMilliCelsius(text), std::nullopt});
    }
    hwmonFiles.finish(slot);

    slot = 0;
    for (const Battery& battery : std::as_const(batteries))
        sample.batteries.append(readBattery(battery, slot));
    for (const QByteArray& online : std::as_const(mains)) {
        readHeld(supplyFiles, slot++, online, text);
        if (const std::optional<bool> on = supplyOnline(text))
            sample.power.onMains = sample.power.onMains.value_or(false) || *on;
    }
    supplyFiles.finish(slot);

    slot = 0;
    std::optional<double> packages;
    bool everyPackage = true;
    for (const Zone& zone : std::as_const(zones)) {
        readHeld(powercapFiles, slot++, zone.energy, text);
        std::optional<double> watts;
        if (const std::optional<quint64> microjoules = sysfsUnsigned(text))
            watts = energy.update(zone.key, *microjoules, nowSec, 1e-6);
        if (watts)
            watts = metrics::plausibleWatts(*watts);
        if (!zone.package) {
            sample.power.systemW = watts;
        } else if (watts) {
            packages = packages.value_or(0.0) + *watts;
        } else {
            everyPackage = false;
        }
    }
    powercapFiles.finish(slot);
    energy.prune();
    if (everyPackage)
        sample.power.cpuPackageW = packages;
}

} // namespace collect
