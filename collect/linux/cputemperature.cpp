/*
 * Finds the files that can give a CPU temperature and reads them on each call, returning one value
 * in degrees Celsius. A search sorts the sensors into sources by kind and keeps the non-empty ones
 * in order of preference; a reading then goes through that list until a source answers. The search
 * is repeated only after a failed reading, and its time is remembered to space out the attempts.
 * One text buffer serves both steps, so its content lasts only until the next read.
 */
#include "collect/linux/cputemperature.h"

#include "collect/linux/filereader.h"
#include "collect/linux/kerneltext.h"

namespace collect {

namespace {

constexpr double kRetrySec = 60.0;

// tempN_label -> tempN_input
QString inputOf(const QString& labelPath)
{
    return labelPath.left(labelPath.size() - int(sizeof("label") - 1)) + QStringLiteral("input");
}

} // namespace

std::optional<double> CpuTemperature::read(FileReader& files, double nowSec)
{
    if (!foundAt) {
        find(files);
        foundAt = nowSec;
    }
    std::optional<double> celsius = readSources(files);
    // The wait counts from the last search, not from the first failure. After a search at 100 s, a
    // failed reading at 159 s returns none, while one at 160 s searches again and retries within
    // the same call.
    if (!celsius && nowSec - *foundAt >= kRetrySec) {
        find(files);
        foundAt = nowSec;
        celsius = readSources(files);
    }
    return celsius;
}

std::optional<double> CpuTemperature::readSources(FileReader& files)
{
    // The first source with a plausible reading decides, and later ones are not read: coretemp
    // packages at 61 and 74 degrees give 74, whatever an ACPI zone says.
    for (const Source& source : std::as_const(sources)) {
        std::optional<double> warmest;
        for (const Sensor& sensor : source) {
            for (const QString& path : sensor) {
                files.read(path, text);
                if (const std::optional<double> celsius = plausibleMilliCelsius(text)) {
                    if (!warmest || *celsius > *warmest)
                        warmest = celsius;
                    break;
                }
            }
        }
        if (warmest)
            return warmest;
    }
    return std::nullopt;
}

void CpuTemperature::find(FileReader& files)
{
    Source coretemp, k10temp, socThermal, x86Package, cpuThermal, acpi;

    const QString hwmon = QStringLiteral("sys/class/hwmon/");
    for (const QString& entry : files.entries(hwmon)) {
        const QString chip = hwmon + entry + u'/';
        files.read(QString(chip + QLatin1String("name")), text);
        // This is a view into text, which the label reads below refill, so name must not be used
        // after them.
        const QStringView name = QStringView(text).trimmed();
        if (name == u"coretemp") {
            for (const QString& file : files.entries(chip)) {
                if (!file.startsWith(u"temp") || !file.endsWith(u"_label"))
                    continue;
                files.read(QString(chip + file), text);
                if (QStringView(text).trimmed().startsWith(u"Package id"))
                    coretemp.append(Sensor{inputOf(chip + file)});
            }
        } else if (name == u"k10temp" || name == u"zenpower") {
            QString tdie, tctl;
            for (const QString& file : files.entries(chip)) {
                if (!file.startsWith(u"temp") || !file.endsWith(u"_label"))
                    continue;
                files.read(QString(chip + file), text);
                const QStringView label = QStringView(text).trimmed();
                if (label == u"Tdie")
                    tdie = inputOf(chip + file);
                else if (label == u"Tctl")
                    tctl = inputOf(chip + file);
            }
            Sensor sensor;
            if (!tdie.isEmpty())
                sensor.append(tdie);
            if (!tctl.isEmpty())
                sensor.append(tctl);
            if (!sensor.isEmpty())
                k10temp.append(sensor);
        } else if (name == u"cpu_thermal" || name == u"soc_thermal") {
            socThermal.append(Sensor{chip + QLatin1String("temp1_input")});
        }
    }

    const QString thermal = QStringLiteral("sys/class/thermal/");
    for (const QString& entry : files.entries(thermal)) {
        if (!entry.startsWith(u"thermal_zone"))
            continue;
        const QString zone = thermal + entry + u'/';
        files.read(QString(zone + QLatin1String("type")), text);
        const QStringView type = QStringView(text).trimmed();
        Source* source = type == u"x86_pkg_temp"  ? &x86Package
                         : type == u"cpu-thermal" ? &cpuThermal
                         : type == u"acpitz"      ? &acpi
                                                  : nullptr;
        if (source)
            source->append(Sensor{zone + QLatin1String("temp")});
    }

    sources.clear();
    // This order is the preference that readSources() follows; empty sources are left out.
    for (Source* source : {&coretemp, &k10temp, &socThermal, &x86Package, &cpuThermal, &acpi}) {
        if (!source->isEmpty())
            sources.append(*source);
    }
}

} // namespace collect
