#pragma once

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
// sample.
class CpuTemperature
{
public:
    // Degrees Celsius, or none when no sensor gives a plausible reading.
    std::optional<double> read(FileReader& files, const HwmonInventory& chips, double nowSec);

    // What each hwmon input read by the last read() gave, as the kernel's
    // value: the same sensor in the list of sensors shows the same reading.
    struct Reading
    {
        QByteArray input; // below sys/class/hwmon, in the system's encoding
        std::optional<double> celsius;
    };
    const QList<Reading>& readings() const { return lastReadings; }

private:
    // The files of one sensor, in order of preference (Tdie before Tctl).
    using Sensor = QStringList;
    // The sensors of one kind (every "Package id" of every coretemp chip):
    // the warmest plausible reading counts.
    using Source = QList<Sensor>;

    void pickChips(const HwmonInventory& chips);
    void findZones(FileReader& files);
    std::optional<double> readSources(FileReader& files, const QList<Source>& sources);

    QList<Source> chipSources;        // in order of preference
    std::optional<quint64> pickedFor; // the inventory generation they were picked from
    QList<Source> zoneSources;
    std::optional<double> zonesFoundAt;
    QList<Reading> lastReadings;
    QString text;
};

} // namespace collect
