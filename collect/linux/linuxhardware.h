#pragma once

#include "collect/linux/filereader.h"
#include "collect/linux/hardwarereadings.h"
#include "metrics/counterrates.h"
#include "metrics/records.h"

#include <QList>
#include <QString>

#include <optional>

namespace collect {

// Fans and temperature sensors (/sys/class/hwmon), batteries and mains
// supplies (/sys/class/power_supply) and the CPU packages' energy counters
// (/sys/class/powercap). Which files to read is worked out at the start and
// again once a minute, so that a battery put in or a driver loaded shows;
// each sample reads only the readings, from files held open.
class LinuxHardware
{
public:
    explicit LinuxHardware(FileReader& files);

    void collect(metrics::Sample& sample, double nowSec);

    // The files it reads on every sample, as found last.
    qsizetype filesWanted() const;
    // Holds at most this many of them open.
    void limitHeldFiles(qsizetype files);

private:
    struct Fan
    {
        QString name;
        QString input; // below sys/class/hwmon
        std::optional<double> minRpm, maxRpm;
    };
    struct Sensor
    {
        QString name;
        QString input;
    };
    struct Battery
    {
        QString name;
        // The attribute files it has: the path below power_supply, and the
        // number of the text it fills in.
        QList<std::pair<QString, int>> files;
    };
    struct Zone
    {
        QString key;    // its counter's name
        QString energy; // below sys/class/powercap
        bool package = true;
    };

    void find(double nowSec);
    void findHwmon();
    void findSupplies();
    void findZones();
    metrics::BatterySample readBattery(const Battery& battery, qsizetype& slot);

    static constexpr qsizetype kMostHeld = 512;

    FileReader& files;
    FileReader::HeldFiles hwmonFiles;
    FileReader::HeldFiles supplyFiles;
    FileReader::HeldFiles powercapFiles;
    QList<Fan> fans;
    QList<Sensor> sensors;
    QList<Battery> batteries;
    QStringList mains; // each online file, below power_supply
    QList<Zone> zones;
    std::optional<double> foundAt;
    metrics::CounterRates energy;
    QString text;
    BatteryTexts batteryTexts;
};

} // namespace collect
