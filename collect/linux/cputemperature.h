#pragma once

#include "collect/linux/heldfiles.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace collect {

class FileReader;
class HwmonInventory;

// The CPU temperature, read on every sample: from the package sensors of the
// hwmon chips (coretemp's "Package id", k10temp's Tdie or Tctl, an ARM SoC's
// sensor), picked again whenever the chips change; else from the thermal
// zones, which are looked for once, and again at most once a minute while
// nothing gives a reading, so a machine without sensors costs nothing per
// sample. The sensors' files are held open between samples, as the other
// hardware files are; these stay on the sampling thread, since the CPU's
// figure is read with the sample.
class CpuTemperature
{
public:
    explicit CpuTemperature(FileReader& files);

    // Degrees Celsius, or none when no sensor gives a plausible reading.
    std::optional<double> read(FileReader& files, const HwmonInventory& chips, double nowSec);

    // Files held open at most, of each kind (hwmon inputs, thermal zones).
    static constexpr qsizetype kMostHeld = 16;
    // The files its sensors have among these chips, or among the thermal
    // zones where none of the chips is a CPU's (which it looks for then).
    qsizetype filesWanted(FileReader& files, const HwmonInventory& chips, double nowSec);
    // Holds no more than `files` from now on; returns how many it may hold.
    qsizetype limitHeldFiles(qsizetype files);
    qsizetype held() const { return hwmonFiles.held() + zoneFiles.held(); }

    // What each hwmon input read by the last read() gave, as the kernel's
    // value: the same sensor in the list of sensors shows the same reading.
    struct Reading
    {
        QByteArray input; // below sys/class/hwmon, in the system's encoding
        std::optional<double> celsius;
    };
    const QList<Reading>& readings() const { return lastReadings; }

private:
    // The files of one sensor, in order of preference (Tdie before Tctl),
    // below sys/class/hwmon or sys/class/thermal.
    using Sensor = QStringList;
    // The sensors of one kind (every "Package id" of every coretemp chip):
    // the warmest plausible reading counts.
    using Source = QList<Sensor>;

    void pickChips(const HwmonInventory& chips);
    void findZones(FileReader& files);
    // Each of the sources' files has a slot of its own in `held`, by its
    // place in the list.
    std::optional<double> readSources(HeldFiles& held, const QList<Source>& sources, bool hwmon);

    QList<Source> chipSources;        // in order of preference
    std::optional<quint64> pickedFor; // the inventory generation they were picked from
    QList<Source> zoneSources;
    std::optional<double> zonesFoundAt;
    QList<Reading> lastReadings;
    HeldFiles hwmonFiles;
    HeldFiles zoneFiles;
    QString text;
};

} // namespace collect
