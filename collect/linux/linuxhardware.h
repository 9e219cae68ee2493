#pragma once

#include "collect/linux/filereader.h"
#include "collect/linux/hardwarereadings.h"
#include "collect/linux/heldfiles.h"
#include "collect/slowreads.h"
#include "metrics/counterrates.h"
#include "metrics/records.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace collect {

// Fans and temperature sensors (/sys/class/hwmon), batteries and mains
// supplies (/sys/class/power_supply) and the CPU packages' energy counters
// (/sys/class/powercap). Which files to read is worked out at the start, and
// again when a minute on the three directories hold other names, so that a
// battery put in or a driver loaded shows.
// The readings themselves change slowly (the drivers refresh most of them
// every second or two): they are read every few seconds, from files held
// open, and the samples in between repeat them.
class LinuxHardware
{
public:
    explicit LinuxHardware(FileReader& files);

    void collect(metrics::Sample& sample, double nowSec);

    // How often the readings are read again, in seconds.
    static constexpr double kReadEverySec = SlowReads::kEverySec;

    // The files it reads on every sample, as found last.
    qsizetype filesWanted() const;
    // Holds at most this many of them open; returns how many it may hold,
    // fewer when its kinds of files reach their most.
    qsizetype limitHeldFiles(qsizetype files);

private:
    struct Fan
    {
        QString name;
        QByteArray input; // below sys/class/hwmon, in the system's encoding
        std::optional<double> minRpm, maxRpm;
    };
    struct Sensor
    {
        QString name;
        QByteArray input;
    };
    struct Battery
    {
        QString name;
        // The attribute files it has: the path below power_supply, and the
        // number of the text it fills in.
        QList<std::pair<QByteArray, int>> files;
    };
    struct Zone
    {
        QString key;       // its counter's name
        QByteArray energy; // below sys/class/powercap
        bool package = true;
    };

    void find(double nowSec);
    QStringList namesNow() const;
    void read(double nowSec);
    void findHwmon();
    void findSupplies();
    void findZones();
    metrics::BatterySample readBattery(const Battery& battery, qsizetype& slot);

    static constexpr qsizetype kMostHeld = 512;

    FileReader& files;
    HeldFiles hwmonFiles;
    HeldFiles supplyFiles;
    HeldFiles powercapFiles;
    QList<Fan> fans;
    QList<Sensor> sensors;
    QList<Battery> batteries;
    QList<QByteArray> mains; // each online file, below power_supply
    QList<Zone> zones;
    std::optional<double> foundAt;
    QStringList foundIn; // the names in the three directories when last looked for
    std::optional<double> readAt;
    metrics::Sample last; // the readings as last read
    metrics::CounterRates energy;
    QString text;
    BatteryTexts batteryTexts;

    // A held file's text, read by its path's bytes.
    void readHeld(HeldFiles& held, qsizetype slot, const QByteArray& path, QString& into);
};

} // namespace collect
