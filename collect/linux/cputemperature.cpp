/*
 * Picks one CPU temperature from sensors ranked by kind. pickChips() and findZones() build the
 * ranked lists of files, and readSources() goes through a list until one kind gives a plausible
 * reading. read() tries the hwmon chips first and turns to the thermal zones only when they give
 * nothing. The chips' generation and the time of the last zone search decide when the lists are
 * built again.
 */
#include "collect/linux/cputemperature.h"

#include "collect/linux/filereader.h"
#include "collect/linux/hardwarereadings.h"
#include "collect/linux/hwmon.h"
#include "collect/linux/kerneltext.h"

#include <QFile>

namespace collect {

namespace {

constexpr double kRetrySec = 60.0;

const QString kThermal = QStringLiteral("sys/class/thermal/");

QString pathOf(const HwmonInput& input)
{
    return QFile::decodeName(input.input);
}

// How many files the sources' sensors have: each one's slot in its HeldFiles.
template <typename Sources> qsizetype filesIn(const Sources& sources)
{
    qsizetype files = 0;
    for (const auto& source : sources) {
        // A sensor with both Tdie and Tctl counts 2 even if only one gets read, because
        // readSources() keeps a slot for each.
        for (const auto& sensor : source)
            files += sensor.size();
    }
    return files;
}

} // namespace

CpuTemperature::CpuTemperature(FileReader& files)
    : hwmonFiles(files, u"sys/class/hwmon", kMostHeld),
      zoneFiles(files, u"sys/class/thermal", kMostHeld)
{
}

qsizetype CpuTemperature::filesWanted(FileReader& files, const HwmonInventory& chips, double nowSec)
{
    if (pickedFor != chips.generation())
        pickChips(chips);
    // The search is recorded as read() records it, so the first sample does not repeat it.
    if (chipSources.isEmpty() && !zonesFoundAt) {
        findZones(files);
        zonesFoundAt = nowSec;
    }
    return filesIn(chipSources) + filesIn(zoneSources);
}

qsizetype CpuTemperature::limitHeldFiles(qsizetype files)
{
    // The chips' files come first and the zones get the rest: if hwmonFiles takes 16 of 20, 4 are
    // left.
    const qsizetype hwmon = hwmonFiles.setLimit(files);
    return hwmon + zoneFiles.setLimit(files - hwmon);
}

std::optional<double> CpuTemperature::read(FileReader& files, const HwmonInventory& chips,
                                           double nowSec)
{
    if (pickedFor != chips.generation())
        pickChips(chips);
    lastReadings.clear();
    if (std::optional<double> celsius = readSources(hwmonFiles, chipSources, true))
        return celsius;
    if (!zonesFoundAt) {
        findZones(files);
        zonesFoundAt = nowSec;
    }
    std::optional<double> celsius = readSources(zoneFiles, zoneSources, false);
    // A search made just above has an age of 0 and is not repeated. After one at 100 s, the next
    // comes with the first failed sample from 160 s on.
    if (!celsius && nowSec - *zonesFoundAt >= kRetrySec) {
        findZones(files);
        zonesFoundAt = nowSec;
        celsius = readSources(zoneFiles, zoneSources, false);
    }
    return celsius;
}

// The first source with a plausible reading wins, by its warmest sensor: two packages at 52 and 61
// degrees give 61, and later sources are not read.
std::optional<double> CpuTemperature::readSources(HeldFiles& held, const QList<Source>& sources,
                                                  bool hwmon)
{
    qsizetype slot = 0;
    std::optional<double> found;
    for (const Source& source : sources) {
        std::optional<double> warmest;
        for (const Sensor& sensor : source) {
            const qsizetype first = slot;
            // The sensor's slots are all passed over before it is read, so stopping at Tdie in
            // slot 0 still starts the next sensor at 2.
            slot += sensor.size();
            for (qsizetype i = 0; i < sensor.size(); ++i) {
                held.read(first + i, sensor[i], text);
                // Recorded before the plausibility test, so readings rejected below are listed
                // too.
                if (hwmon)
                    lastReadings.append({QFile::encodeName(sensor[i]), sensorCelsius(text)});
                if (const std::optional<double> celsius = plausibleMilliCelsius(text)) {
                    if (!warmest || *celsius > *warmest)
                        warmest = celsius;
                    break;
                }
            }
        }
        if (warmest) {
            found = warmest;
            // The slots of later sources are not reached, so finish() is given the full count and
            // not slot.
            break;
        }
    }
    // The files of sensors no longer listed are let go.
    held.finish(filesIn(sources));
    return found;
}

void CpuTemperature::pickChips(const HwmonInventory& chips)
{
    pickedFor = chips.generation();
    Source coretemp, k10temp, socThermal;
    for (const HwmonChip& chip : chips.chips()) {
        const auto temperatures = [&chip](auto pick) {
            for (const HwmonInput& input : chip.inputs) {
                if (input.kind == HwmonKind::Temperature)
                    pick(input);
            }
        };
        if (chip.name == u"coretemp") {
            temperatures([&](const HwmonInput& input) {
                if (input.label.startsWith(u"Package id"))
                    coretemp.append(Sensor{pathOf(input)});
            });
        } else if (chip.name == u"k10temp" || chip.name == u"zenpower") {
            // Fresh for each chip, which gives one sensor of up to two files. Tdie goes in first,
            // since Tctl carries an offset on some processors.
            QString tdie, tctl;
            temperatures([&](const HwmonInput& input) {
                if (input.label == u"Tdie")
                    tdie = pathOf(input);
                else if (input.label == u"Tctl")
                    tctl = pathOf(input);
            });
            Sensor sensor;
            if (!tdie.isEmpty())
                sensor.append(tdie);
            if (!tctl.isEmpty())
                sensor.append(tctl);
            if (!sensor.isEmpty())
                k10temp.append(sensor);
        } else if (chip.name == u"cpu_thermal" || chip.name == u"soc_thermal") {
            temperatures([&](const HwmonInput& input) {
                if (input.number == 1)
                    socThermal.append(Sensor{pathOf(input)});
            });
        }
    }
    chipSources.clear();
    // Kinds without sensors are left out, so an empty list tells filesWanted() to look for zones.
    for (Source* source : {&coretemp, &k10temp, &socThermal}) {
        if (!source->isEmpty())
            chipSources.append(*source);
    }
}

void CpuTemperature::findZones(FileReader& files)
{
    Source x86Package, cpuThermal, acpi;
    for (const QString& entry : files.entries(kThermal)) {
        if (!entry.startsWith(u"thermal_zone"))
            continue;
        const QString zone = entry + u'/';
        files.read(QString(kThermal + zone + QLatin1String("type")), text);
        const QStringView type = QStringView(text).trimmed();
        Source* source = type == u"x86_pkg_temp"  ? &x86Package
                         : type == u"cpu-thermal" ? &cpuThermal
                         : type == u"acpitz"      ? &acpi
                                                  : nullptr;
        // Other zone types are skipped. The path kept is relative to the directory of zoneFiles,
        // unlike the one the type was read from.
        if (source)
            source->append(Sensor{zone + QLatin1String("temp")});
    }
    zoneSources.clear();
    for (Source* source : {&x86Package, &cpuThermal, &acpi}) {
        if (!source->isEmpty())
            zoneSources.append(*source);
    }
}

} // namespace collect
