#pragma once

#include "collect/linux/filereader.h"
#include "collect/linux/hardwarereadings.h"
#include "collect/linux/heldfiles.h"
#include "collect/linux/hwmon.h"
#include "collect/slowreads.h"
#include "metrics/counterrates.h"
#include "metrics/metricfamily.h"
#include "metrics/records.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace collect {

// When a reading taken every few seconds is due: on a fixed cadence of its
// own, whatever the sample interval, so that samples a little early or late
// do not stretch it.
class ReadCadence
{
public:
    explicit ReadCadence(double everySec) : every(everySec) {}
    // Whether a reading is due at nowSec; when it is, the next one is due a
    // period after this one was (a period after now when far behind, or
    // when the clock went back).
    bool due(double nowSec);
    // How early a sample may come and still be on time.
    static constexpr double kEarlySec = 0.1;

private:
    double every;
    std::optional<double> next;
};

// Fans, temperature sensors and the electrical inputs of the hwmon chips
// (sys/class/hwmon, through HwmonInventory), batteries and the supplies that
// power the machine (sys/class/power_supply) and the CPU packages' energy
// counters (sys/class/powercap). The readings change slowly (the drivers
// refresh most of them every second or two): they are read every few
// seconds, from files held open; each read first looks for chips, supplies
// and zones that came, went or were replaced, so a change shows at the next
// read.
class LinuxHardware
{
public:
    // Reads nothing until the first read, so that it may be made on one
    // thread and read on another.
    explicit LinuxHardware(FileReader& files);

    // Reads when due, else repeats the last reading: fans, temperatures,
    // electrical, batteries and power.
    void collect(metrics::Sample& sample, double nowSec);
    // Looks for what came or went, and reads everything now.
    void read(double nowSec);
    // The readings as last read.
    const metrics::Sample& lastReading() const { return last; }
    // The input each of lastReading().temperatures was read from, below
    // sys/class/hwmon; empty for one that was faulted.
    const QList<QByteArray>& temperatureInputs() const { return temperatureFiles; }
    const HwmonInventory& inventory() const { return hwmon; }
    // node_exporter's hwmon, power_supply and thermal families, as last read;
    // read() reads them only while they are wanted (a scrape shows them),
    // and leaves none otherwise.
    const metrics::MetricFamilies& families() const { return nodeFamilies; }
    void setFamiliesWanted(bool wanted) { familiesWanted = wanted; }

    // How often the readings are read again, in seconds.
    static constexpr double kReadEverySec = SlowReads::kEverySec;

    // The files it reads at every reading, as found last.
    qsizetype filesWanted() const;
    // Holds at most this many of them open; returns how many it may hold,
    // fewer when its kinds of files reach their most.
    qsizetype limitHeldFiles(qsizetype files);

private:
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

    void find();
    QStringList namesIn(const QString& dir) const;
    void findSupplies();
    void findZones();
    void readHwmon();
    void readSupplies();
    void readZones(double nowSec);
    metrics::BatterySample readBattery(const Battery& battery, qsizetype& slot);
    // Whether any of the alarm files reads set; none when none gives a reading.
    std::optional<bool> readAlarms(const QList<QByteArray>& alarms, qsizetype& slot);
    qsizetype hwmonFilesWanted() const;
    qsizetype supplyFilesWanted() const;

    static constexpr qsizetype kMostHeld = 512;

    FileReader& files;
    HwmonInventory hwmon;
    HeldFiles hwmonFiles;
    HeldFiles supplyFiles;
    HeldFiles powercapFiles;
    QList<Battery> batteries;
    QList<QByteArray> mains; // each online file of a supply that powers the machine
    QList<Zone> zones;
    QStringList suppliesFound, zonesFound; // the names they were found among
    ReadCadence cadence{kReadEverySec};
    metrics::Sample last; // the readings as last read
    QList<QByteArray> temperatureFiles;
    metrics::MetricFamilies nodeFamilies;
    bool familiesWanted = false;
    metrics::CounterRates energy;
    QString text;
    BatteryTexts batteryTexts;

    // A held file's text, read by its path's bytes.
    void readHeld(HeldFiles& held, qsizetype slot, const QByteArray& path, QString& into);
};

} // namespace collect
