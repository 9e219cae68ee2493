#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace collect::mac {

// What a HID temperature service is used for, by its product name.
enum class SensorKind
{
    Unused,
    Cpu, // "ACC MTR" anywhere in the name
    Gpu, // begins with "GPU MTR"
    Die, // begins with "PMU tdie": the CPU's sensors where there is no "ACC MTR"
};

// Case-sensitive; the CPU test comes first, so "GPU MTR ... ACC MTR" is a CPU sensor.
SensorKind classifySensorName(const QString& name);

// A plausible temperature: finite, above 1 and below 150 degrees (both exclusive).
bool isValidTemperature(double celsius);

// The hottest valid reading, or no value when none is valid.
std::optional<double> hottestValid(const QList<double>& readings);

} // namespace collect::mac
