#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace collect {

class FileReader;

// What one input of a hwmon chip measures, in the order a chip's inputs are
// listed.
enum class HwmonKind
{
    Fan,         // fanN_input, RPM
    Temperature, // tempN_input, millidegrees Celsius
    Voltage,     // inN_input, millivolts
    Current,     // currN_input, milliamperes
    Power,       // powerN_average or powerN_input, microwatts
    Energy,      // energyN_input, microjoules
};

// One input of a chip, with the files that go with it. Paths are below
// sys/class/hwmon, in the system's encoding.
struct HwmonInput
{
    HwmonKind kind = HwmonKind::Temperature;
    int number = 0;
    QString label; // its *_label, trimmed; empty when it has none
    QString name;  // "CHIP LABEL" or "CHIP fan2", unique among its kind
    QByteArray input;
    QByteArray fault; // its *_fault, where the chip has one
    // Its alarm files, where the chip has them: its own (*_alarm) and those
    // of the limits it is watched against (*_min_alarm, *_max_alarm,
    // *_lcrit_alarm, *_crit_alarm, *_emergency_alarm, *_cap_alarm). The
    // alarm is raised when any of them is.
    QList<QByteArray> alarms;
    std::optional<double> minRpm, maxRpm; // a fan's limits, read when found
};

// One chip below sys/class/hwmon/hwmonN.
struct HwmonChip
{
    QString dir;  // "hwmon3"
    QString name; // its `name` file, trimmed
    // What tells this chip from another put in its place: the inode of its
    // entry in sys/class/hwmon and the entry's link, which holds its
    // device's path ("../../devices/platform/nct6775.656/hwmon/hwmon2").
    quint64 inode = 0;
    QString device;
    // Where its attributes are below sys/class/hwmon: "hwmon3/", or
    // "hwmon3/device/" for drivers of old kernels that put them there.
    QString attributes;
    QList<HwmonInput> inputs; // by kind, then by number
};

// Every hwmon chip of the machine, with its inputs, labels and identity: the
// one list the fans, sensors and electrical readings, the CPU temperature
// and the GPUs take their hwmon files from. Looked at again by update(),
// which reads each chip's identity and finds again the chips that came, went
// or were replaced under the same hwmonN (a USB device swapped, a driver
// reloaded). Plain value, copied between threads as a whole.
class HwmonInventory
{
public:
    // Returns whether the chips changed.
    bool update(FileReader& files);

    // By name, then by hwmonN number, so that the order does not follow the
    // order the drivers loaded in.
    const QList<HwmonChip>& chips() const { return list; }
    // The chip in sys/class/hwmon/<dir>, or null.
    const HwmonChip* chip(QStringView dir) const;
    // Goes up each time the chips change.
    quint64 generation() const { return changes; }

private:
    QList<HwmonChip> list;
    quint64 changes = 0;
};

// The number after a prefix and before a suffix ("hwmon12" -> 12,
// "temp3_input" -> 3); -1 when there is none.
int numberIn(QStringView name, QStringView prefix, QStringView suffix);

} // namespace collect
