#include "collect/linux/linuxcollector.h"
#include "collect/linux/linuxhardware.h"
#include "recordedlinux.h"

#include <QDir>
#include <QtTest>

using collect::LinuxCollector;
using metrics::Sample;

namespace {

// Readings as text, so that a failing check shows them all; "-" is none.
template <typename T> QString text(const std::optional<T>& value)
{
    return value ? QString::number(*value, 'g', 12) : QStringLiteral("-");
}

QString text(const std::optional<bool>& value)
{
    return value ? (*value ? QStringLiteral("yes") : QStringLiteral("no")) : QStringLiteral("-");
}

// name rpm min max | ...
QString fans(const Sample& sample)
{
    QStringList list;
    for (const metrics::FanSample& fan : sample.fans)
        list << QStringList{fan.name, text(fan.rpm), text(fan.minRpm), text(fan.maxRpm)}.join(u' ');
    return list.join(u'|');
}

// name=celsius, ...
QString temperatures(const Sample& sample)
{
    QStringList list;
    for (const metrics::TemperatureSample& sensor : sample.temperatures)
        list << sensor.name + u'=' + text(sensor.tempC);
    return list.join(u',');
}

// name charge state power empty full cycles health | ...
QString batteries(const Sample& sample)
{
    QStringList list;
    for (const metrics::BatterySample& b : sample.batteries) {
        const QString health =
            b.healthPct ? QString::number(*b.healthPct, 'f', 2) : QStringLiteral("-");
        list << QStringList{b.name,
                            text(b.chargePct),
                            metrics::batteryStateName(b.state),
                            text(b.powerW),
                            text(b.timeToEmptyS),
                            text(b.timeToFullS),
                            text(b.cycles),
                            health}
                    .join(u' ');
    }
    return list.join(u'|');
}

// mains package system
QString power(const Sample& sample)
{
    return QStringList{text(sample.power.onMains), text(sample.power.cpuPackageW),
                       text(sample.power.systemW)}
        .join(u' ');
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

} // namespace

// Fans, batteries, temperature sensors and power of recorded machines, two
// snapshots ten seconds apart, so that the energy counters give a rate.
class TestLinuxHardware : public QObject
{
    Q_OBJECT

private slots:
    void recordedMachines_data();
    void recordedMachines();
    void machinesWithoutThem();
    void comeAndGo();
    void heldFilesStayWithinTheirShare();
};

void TestLinuxHardware::recordedMachines_data()
{
    QTest::addColumn<QString>("machine");
    QTest::addColumn<int>("snapshot");
    QTest::addColumn<QString>("fans");
    QTest::addColumn<QString>("temperatures");
    QTest::addColumn<QString>("batteries");
    QTest::addColumn<QString>("power");

    const QString laptopSensors =
        "acpitz temp1=%1,coretemp Package id 0=%2,coretemp Core 0=%3,coretemp Core 1=%4,"
        "coretemp Core 2=%5,coretemp Core 3=%6,iwlwifi_1 temp1=41,nvme Composite=38.85,"
        "nvme Sensor 1=38.85,nvme Sensor 2=41.85,pch_cannonlake temp1=46,thinkpad CPU=%7,"
        "thinkpad GPU=47";
    // The package's rate needs two readings; psys is the whole machine.
    QTest::newRow("laptop, on battery")
        << "laptop" << 1 << "thinkpad fan1 2900 - -|thinkpad fan2 3100 - -"
        << laptopSensors.arg(48).arg(55).arg(53).arg(54).arg(52).arg(55).arg(52)
        << "BAT0 81 discharging 8.1 18000 - 212 87.72"
        << "no - -";
    QTest::newRow("laptop, plugged in")
        << "laptop" << 2 << "thinkpad fan1 3050 - -|thinkpad fan2 0 - -"
        << laptopSensors.arg(49).arg(58).arg(56).arg(57).arg(54).arg(58).arg(53)
        << "BAT0 82 charging 24 - 1350 212 87.72"
        << "yes 2.4 6";
    // Five fans, one of them the card's; a maximum of 0 was never set; the
    // second drive's sensor is numbered.
    QTest::newRow("desktop")
        << "desktop" << 2
        << "amdgpu fan1 1400 0 3300|nct6798 fan1 1210 300 -|nct6798 fan2 880 200 -|"
           "nct6798 fan3 0 0 -|nct6798 fan4 1502 - -"
        << "amdgpu edge=52,amdgpu junction=58,amdgpu mem=60,k10temp Tctl=63,k10temp Tccd1=59.5,"
           "nct6798 SYSTIN=34,nct6798 CPUTIN=41.5,nct6798 AUXTIN0=28,nvme Composite=35.85,"
           "nvme Sensor 1=35.85,nvme Sensor 2=39.85,nvme Composite 2=41.85"
        << ""
        << "- - -";
    QString serverSensors;
    for (int package = 0; package < 2; ++package) {
        serverSensors +=
            QStringLiteral("coretemp Package id %1=%2,").arg(package).arg(45 + 2 * package);
        for (int core = 0; core < 16; ++core)
            serverSensors += QStringLiteral("coretemp Core %1%2=%3,")
                                 .arg(core)
                                 .arg(package ? QStringLiteral(" 2") : QString())
                                 .arg(40 + (core * 7 + package * 3) % 15);
    }
    serverSensors += "i350bb loc1=52,nvme Composite=33.85,nvme Composite 2=34.85,"
                     "nvme Composite 3=35.85,nvme Composite 4=36.85";
    QTest::newRow("server, two packages") << "sensor-server" << 2 << "" << serverSensors << ""
                                          << "- 32 -";
    // Charge and current instead of energy and power; the mouse's battery
    // and the USB port are not the machine's.
    QTest::newRow("battery by charge") << "charge-battery" << 1 << ""
                                       << ""
                                       << "BAT1 65 charging 10.66 - 3876 87 90.91"
                                       << "yes - -";
    // Over 100 %, no design capacity, a current against its state, a
    // negative cycle count, a week to full; a fan at 65,535 RPM, a sensor at
    // absolute zero, an unreadable one; a supply online 7; a counter that
    // went back.
    QTest::newRow("nonsense") << "nonsense-battery" << 2 << "it8686 fan1 - - -|it8686 fan2 1200 - -"
                              << "it8686 temp1=-,it8686 CPU=48,it8686 temp3=-"
                              << "BAT0 100 charging - - - - -"
                              << "- - -";
}

void TestLinuxHardware::recordedMachines()
{
    QFETCH(QString, machine);
    QFETCH(int, snapshot);

    RecordedLinux recorded;
    QVERIFY(recorded.show(machine, 1));
    recorded.now = 10.0;
    LinuxCollector collector(recorded.root(), recorded.clock());
    Sample sample = collector.collect();
    if (snapshot == 2) {
        QVERIFY(recorded.show(machine, 2));
        recorded.now = 20.0;
        sample = collector.collect();
    }
    QTEST(fans(sample), "fans");
    QTEST(temperatures(sample), "temperatures");
    QTEST(batteries(sample), "batteries");
    QTEST(power(sample), "power");
}

// The recorded machines of the other tests: their hwmon sensors are listed,
// and nothing else shows up.
void TestLinuxHardware::machinesWithoutThem()
{
    RecordedLinux recorded;
    QVERIFY(recorded.show(QStringLiteral("container"), 1));
    LinuxCollector container(recorded.root(), recorded.clock());
    Sample sample = container.collect();
    QVERIFY(sample.fans.isEmpty() && sample.batteries.isEmpty() && sample.temperatures.isEmpty());
    QCOMPARE(power(sample), QStringLiteral("- - -"));

    QVERIFY(recorded.show(QStringLiteral("amd-desktop"), 1));
    LinuxCollector desktop(recorded.root(), recorded.clock());
    sample = desktop.collect();
    QVERIFY(sample.fans.isEmpty() && sample.batteries.isEmpty());
    QVERIFY(!sample.temperatures.isEmpty());
    QCOMPARE(sample.temperatures.first().name, QStringLiteral("amdgpu temp1"));
    // The CPU figure is what it was.
    QCOMPARE(text(sample.cpu.tempC), QStringLiteral("65.25"));
}

// A battery put in shows within a minute; one taken out has empty readings
// from the next reading on, until it is looked for again, and then it goes.
void TestLinuxHardware::comeAndGo()
{
    RecordedLinux recorded;
    QVERIFY(recorded.show(QStringLiteral("desktop"), 1));
    LinuxCollector collector(recorded.root(), recorded.clock());
    QCOMPARE(collector.collect().batteries.size(), 0);

    QVERIFY(recorded.write("sys/class/power_supply/BAT0/type", "Battery\n"));
    QVERIFY(recorded.write("sys/class/power_supply/BAT0/capacity", "40\n"));
    recorded.now = 30.0;
    QCOMPARE(collector.collect().batteries.size(), 0);
    recorded.now = 61.0;
    Sample sample = collector.collect();
    QCOMPARE(batteries(sample), QStringLiteral("BAT0 40  - - - - -"));

    QVERIFY(recorded.remove("sys/class/power_supply/BAT0"));
    QVERIFY(recorded.remove("sys/class/hwmon/hwmon4"));
    // Read every few seconds: until then the samples repeat the last reading.
    recorded.now = 62.0;
    QCOMPARE(batteries(collector.collect()), QStringLiteral("BAT0 40  - - - - -"));
    recorded.now = 66.0;
    sample = collector.collect();
    QCOMPARE(batteries(sample), QStringLiteral("BAT0 -  - - - - -"));
    QCOMPARE(fans(sample).section(u'|', 0, 0), QStringLiteral("amdgpu fan1 - 0 3300"));
    recorded.now = 122.0;
    sample = collector.collect();
    QCOMPARE(sample.batteries.size(), 0);
    QCOMPARE(sample.fans.size(), 4);
}

// The files read on every sample are held open, within their share of the
// agent's descriptors, and the readings are the same either way.
void TestLinuxHardware::heldFilesStayWithinTheirShare()
{
#ifndef Q_OS_LINUX
    QSKIP("counts this process's descriptors in /proc");
#else
    RecordedLinux recorded;
    QVERIFY(recorded.show(QStringLiteral("laptop"), 1));
    const int before = openDescriptors();
    LinuxCollector collector(recorded.root(), recorded.clock());
    const Sample all = collector.collect();
    // 15 hwmon inputs, 8 battery files, the adapter's, two energy counters.
    QCOMPARE(openDescriptors(), before + 26);
    // A quarter of what the collector may hold.
    collector.limitHeldFiles(8);
    QCOMPARE(openDescriptors(), before + 2);
    recorded.now += collect::LinuxHardware::kReadEverySec;
    Sample some = collector.collect();
    QCOMPARE(openDescriptors(), before + 2);
    QCOMPARE(temperatures(some), temperatures(all));
    QCOMPARE(batteries(some), batteries(all));
    collector.limitHeldFiles(0);
    QCOMPARE(openDescriptors(), before);
    recorded.now += collect::LinuxHardware::kReadEverySec;
    some = collector.collect();
    QCOMPARE(openDescriptors(), before);
    QCOMPARE(fans(some), fans(all));
    QCOMPARE(batteries(some), batteries(all));
#endif
}

QTEST_GUILESS_MAIN(TestLinuxHardware)
#include "tst_linuxhardware.moc"
