#pragma once

#include "metrics/readingrules.h"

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

// The same validity range as every other temperature reading.
using metrics::isValidTemperature;

// The hottest valid reading, or no value when none is valid.
std::optional<double> hottestValid(const QList<double>& readings);

} // namespace collect::mac
