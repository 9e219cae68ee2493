#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace collect {

class FileReader;

// The CPU temperature from hwmon chips and thermal zones. Which files to read
// is worked out once; it is worked out again only when they stop giving a
// reading, and then at most once a minute, so a machine without sensors
// costs nothing per sample.
class CpuTemperature
{
public:
    // Degrees Celsius, or none when no sensor gives a plausible reading.
    std::optional<double> read(FileReader& files, double nowSec);

private:
    // The files of one sensor, in order of preference (Tdie before Tctl).
    using Sensor = QStringList;
    // The sensors of one kind (every "Package id" of every coretemp chip):
    // the warmest plausible reading counts.
    using Source = QList<Sensor>;

    void find(FileReader& files);
    std::optional<double> readSources(FileReader& files);

    QList<Source> sources; // in order of preference
    std::optional<double> foundAt;
    QString text;
};

} // namespace collect
