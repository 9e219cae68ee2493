#pragma once

#include "metrics/records.h"

#include <QStringView>

#include <optional>

// Readers of the one-value files of /sys and of the few small /proc texts
// that the collector needs beyond metrics::proc.
namespace collect {

// A decimal number as sysfs writes it ("48312\n"); none when unreadable.
std::optional<quint64> sysfsUnsigned(QStringView text);
std::optional<qint64> sysfsSigned(QStringView text);

// One to maxDigits hex digits in either case and nothing else, as a number;
// none for anything else (no sign, blank, "0x" or NUL, unlike toUInt()).
std::optional<quint32> hexDigits(QStringView text, int maxDigits);

// A PCI id as sysfs writes it ("0x1002\n"); none when unreadable.
std::optional<unsigned int> sysfsHexId(QStringView text);

// How many CPUs a CPU list names ("0-3,8-11\n" names 8); 0 when unreadable.
int cpuListCount(QStringView text);

// The value of KEY=VALUE in a uevent text; empty when absent.
QStringView ueventValue(QStringView text, QStringView key);

// The 1-, 5- and 15-minute load averages of /proc/loadavg.
std::optional<metrics::LoadAverages> parseLoadAvg(QStringView text);

// A millidegree file as degrees Celsius, when it is a plausible CPU or GPU
// temperature: finite and strictly between 1 and 150 degrees.
std::optional<double> plausibleMilliCelsius(QStringView text);

} // namespace collect
