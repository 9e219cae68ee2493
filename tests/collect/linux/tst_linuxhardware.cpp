#include "collect/linux/linuxcollector.h"
#include "collect/linux/linuxhardware.h"
#include "logcapture.h"
#include "recordedlinux.h"

#ifdef VISTREL_HAVE_FUSE3
#include "hangingfs.h"
#endif

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include "ownnetwork.h"
#include "processinfo.h"
#endif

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

// Long enough for any read of a recorded machine: a sample waits only until
// the read it started has finished.
constexpr std::chrono::seconds kPatient{30};

// The recorded laptop's CPU package sensor, below the root.
QString packageSensor(const RecordedLinux& recorded)
{
    for (const QString& entry : QDir(recorded.root() + "/sys/class/hwmon").entryList()) {
        QFile name(recorded.root() + "/sys/class/hwmon/" + entry + "/name");
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "coretemp")
            return "sys/class/hwmon/" + entry + "/temp1_input";
    }
    return QString();
}

// A file replaced by a pipe, which a read would wait on until someone writes.
bool becomesPipe(const QString& path)
{
    return QFile::remove(path) && ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

#ifdef Q_OS_LINUX
// Why this process has no mount namespace of its own; empty when it has.
QString namespaceFailure = QStringLiteral("not entered");
#endif

// Why no FUSE file system can be mounted here; empty when one can.
QString withoutFuse()
{
#ifndef VISTREL_HAVE_FUSE3
    return QStringLiteral("built without libfuse3 (packages fuse3 and libfuse3-dev)");
#else
    if (!namespaceFailure.isEmpty())
        return QStringLiteral("no private mount namespace, so no mounts here: ") + namespaceFailure;
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0)
        return QStringLiteral("/dev/fuse cannot be opened: ") +
               QString::fromLocal8Bit(std::strerror(errno));
    ::close(fuse);
    return QString();
#endif
}

#ifdef VISTREL_HAVE_FUSE3
// A slow driver's attribute in place of a file of the recorded tree: a link,
// within the tree, to the one file of a FUSE file system mounted on a
// directory of the tree. It is found and opened at once; its reads wait
// until released, then give text. Goes before the tree does.
class HangingAttribute
{
public:
    HangingAttribute(const RecordedLinux& recorded, const QString& relativePath,
                     const QByteArray& text)
        : path(recorded.root() + u'/' + relativePath),
          mountPoint(recorded.root() + QStringLiteral("/slow-driver")),
          made(QDir().mkpath(mountPoint)),
          fs(mountPoint, QFile::encodeName(QFileInfo(path).fileName()), text)
    {
    }
    // Empty once in place, else why not.
    QString place()
    {
        if (!made || !fs.isMounted())
            return QStringLiteral("FUSE is not available: ") + fs.error();
        // Relative, from where the file's directory really is.
        const QString dir = QFileInfo(QFileInfo(path).path()).canonicalFilePath();
        const QString target = QDir(dir).relativeFilePath(file());
        if (!QFile::remove(path) || ::symlink(QFile::encodeName(target).constData(),
                                              QFile::encodeName(path).constData()) != 0)
            return QStringLiteral("no link at ") + path;
        return QString();
    }
    // The file the collector reads, as this process's descriptors name it.
    QString file() const { return mountPoint + u'/' + QFileInfo(path).fileName(); }
    HangingFileSystem& fileSystem() { return fs; }

private:
    QString path;
    QString mountPoint;
    bool made;
    HangingFileSystem fs;
};
#endif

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
    void replacedChipIsFoundAgain_data();
    void replacedChipIsFoundAgain();
    void readsEveryFiveSeconds_data();
    void readsEveryFiveSeconds();
    void attributesOfTheDevice();
    void suppliesThatPowerTheMachine_data();
    void suppliesThatPowerTheMachine();
    void faultsAlarmsAndRanges();
    void electricalInputs();
    void cpuSensorIsOneReading();
    void gpuFindsItsChipByDevice();
    void hangingFileHoldsUpNoSample();
    void collectorGoesWhileAReadHangs_data();
    void collectorGoesWhileAReadHangs();
    void pipeInPlaceOfAnAttributeIsRefused();
    void heldFilesStayWithinTheirShare();
    void nodeFamiliesOnlyWhileScraped();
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
    collector.setHardwareWait(kPatient);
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
    container.setHardwareWait(kPatient);
    Sample sample = container.collect();
    QVERIFY(sample.fans.isEmpty() && sample.batteries.isEmpty() && sample.temperatures.isEmpty());
    QCOMPARE(power(sample), QStringLiteral("- - -"));

    QVERIFY(recorded.show(QStringLiteral("amd-desktop"), 1));
    LinuxCollector desktop(recorded.root(), recorded.clock());
    desktop.setHardwareWait(kPatient);
    sample = desktop.collect();
    QVERIFY(sample.fans.isEmpty() && sample.batteries.isEmpty());
    QVERIFY(!sample.temperatures.isEmpty());
    QCOMPARE(sample.temperatures.first().name, QStringLiteral("amdgpu temp1"));
    // The CPU figure is what it was.
    QCOMPARE(text(sample.cpu.tempC), QStringLiteral("65.25"));
}

// A battery or a chip put in shows at the next reading; one taken out is
// gone from it.
void TestLinuxHardware::comeAndGo()
{
    RecordedLinux recorded;
    QVERIFY(recorded.show(QStringLiteral("desktop"), 1));
    LinuxCollector collector(recorded.root(), recorded.clock());
    collector.setHardwareWait(kPatient);
    QCOMPARE(collector.collect().batteries.size(), 0);

    QVERIFY(recorded.write("sys/class/power_supply/BAT0/type", "Battery\n"));
    QVERIFY(recorded.write("sys/class/power_supply/BAT0/capacity", "40\n"));
    QVERIFY(recorded.write("sys/class/hwmon/hwmon9/name", "it8686\n"));
    QVERIFY(recorded.write("sys/class/hwmon/hwmon9/fan1_input", "777\n"));
    // Read every few seconds: until then the samples repeat the last reading.
    recorded.now = 3.0;
    QCOMPARE(collector.collect().batteries.size(), 0);
    recorded.now = 5.0;
    Sample sample = collector.collect();
    QCOMPARE(batteries(sample), QStringLiteral("BAT0 40  - - - - -"));
    QCOMPARE(fans(sample).section(u'|', 1, 1), QStringLiteral("it8686 fan1 777 - -"));

    QVERIFY(recorded.remove("sys/class/power_supply/BAT0"));
    QVERIFY(recorded.remove("sys/class/hwmon/hwmon4"));
    QVERIFY(recorded.remove("sys/class/hwmon/hwmon9"));
    recorded.now = 6.0;
    QCOMPARE(batteries(collector.collect()), QStringLiteral("BAT0 40  - - - - -"));
    recorded.now = 10.0;
    sample = collector.collect();
    QCOMPARE(sample.batteries.size(), 0);
    QCOMPARE(sample.fans.size(), 4);
    QVERIFY2(!fans(sample).contains(u"amdgpu") && !fans(sample).contains(u"it8686"),
             qPrintable(fans(sample)));
}

// A chip replaced under the same hwmonN (a USB device swapped, a driver
// reloaded) is read as the new chip from the next reading on, whether its
// name or only its device tells it from the old one.
void TestLinuxHardware::replacedChipIsFoundAgain_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("another driver") << QByteArray("it8686") << "it8686 fan2 1234 - -";
    QTest::newRow("the same driver, another device")
        << QByteArray("corsaircpro") << "corsaircpro fan2 1234 - -";
}

void TestLinuxHardware::replacedChipIsFoundAgain()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, expected);
    RecordedLinux recorded;
    QVERIFY(recorded.show(QString(), 1));
    // As sysfs has it: the class's entry links to the chip below its device.
    QVERIFY(recorded.write("sys/devices/usb1/hwmon/hwmon0/name", "corsaircpro\n"));
    QVERIFY(recorded.write("sys/devices/usb1/hwmon/hwmon0/fan1_input", "900\n"));
    QVERIFY(recorded.write("sys/devices/usb2/hwmon/hwmon0/name", name + '\n'));
    QVERIFY(recorded.write("sys/devices/usb2/hwmon/hwmon0/fan2_input", "1234\n"));
    const QString link = recorded.root() + "/sys/class/hwmon/hwmon0";
    QVERIFY(QDir().mkpath(recorded.root() + "/sys/class/hwmon"));
    QVERIFY(QFile::link("../../devices/usb1/hwmon/hwmon0", link));
    LinuxCollector collector(recorded.root(), recorded.clock());
    collector.setHardwareWait(kPatient);
    QCOMPARE(fans(collector.collect()), QStringLiteral("corsaircpro fan1 900 - -"));

    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link("../../devices/usb2/hwmon/hwmon0", link));
    recorded.now = collect::LinuxHardware::kReadEverySec;
    QCOMPARE(fans(collector.collect()), expected);
}

// The slow readings come every five seconds on their own cadence, whatever
// the sample interval, with samples a few milliseconds early or late as a
// timer gives them.
void TestLinuxHardware::readsEveryFiveSeconds_data()
{
    QTest::addColumn<double>("interval");
    QTest::newRow("half a second") << 0.5;
    QTest::newRow("a second") << 1.0;
    QTest::newRow("two seconds") << 2.0;
    QTest::newRow("five seconds") << 5.0;
}

void TestLinuxHardware::readsEveryFiveSeconds()
{
    QFETCH(double, interval);
    collect::ReadCadence cadence(collect::LinuxHardware::kReadEverySec);
    int reads = 0;
    for (int tick = 0; tick * interval < 600.0; ++tick) {
        // -3 to +3 ms, in no order that repeats with the reads.
        const double jitter = tick == 0 ? 0.0 : double((tick * 7919) % 7 - 3) / 1000.0;
        reads += cadence.due(tick * interval + jitter) ? 1 : 0;
    }
    QCOMPARE(reads, 120);
    // A clock that went back reads at once.
    QVERIFY(cadence.due(1.0));
    QVERIFY(!cadence.due(2.0));
}

// Drivers of old kernels put a chip's attributes in its device's directory.
void TestLinuxHardware::attributesOfTheDevice()
{
    RecordedLinux recorded;
    QVERIFY(recorded.show(QString(), 1));
    QVERIFY(recorded.write("sys/class/hwmon/hwmon0/device/name", "w83627hf\n"));
    QVERIFY(recorded.write("sys/class/hwmon/hwmon0/device/fan1_input", "1500\n"));
    QVERIFY(recorded.write("sys/class/hwmon/hwmon0/device/temp1_input", "41000\n"));
    QVERIFY(recorded.write("sys/class/hwmon/hwmon0/device/temp1_label", "SYSTIN\n"));
    LinuxCollector collector(recorded.root(), recorded.clock());
    collector.setHardwareWait(kPatient);
    const Sample sample = collector.collect();
    QCOMPARE(fans(sample), QStringLiteral("w83627hf fan1 1500 - -"));
    QCOMPARE(temperatures(sample), QStringLiteral("w83627hf SYSTIN=41"));
}

// Whether the machine runs on mains power, from the supplies that can give it.
void TestLinuxHardware::suppliesThatPowerTheMachine_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("online");
    QTest::addColumn<QString>("onMains");
    QTest::newRow("USB-C charger") << QByteArray("USB") << QByteArray("1") << "yes";
    QTest::newRow("USB-C, nothing plugged in") << QByteArray("USB") << QByteArray("0") << "no";
    QTest::newRow("USB PD, older kernels") << QByteArray("USB_PD") << QByteArray("1") << "yes";
    QTest::newRow("mains adapter") << QByteArray("Mains") << QByteArray("1") << "yes";
    QTest::newRow("a UPS is no adapter") << QByteArray("UPS") << QByteArray("1") << "-";
}

void TestLinuxHardware::suppliesThatPowerTheMachine()
{
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, online);
    QFETCH(QString, onMains);
    RecordedLinux recorded;
    QVERIFY(recorded.show(QString(), 1));
    QVERIFY(recorded.write("sys/class/power_supply/ucsi-source-psy-USBC000:001/type", type + '\n'));
    QVERIFY(
        recorded.write("sys/class/power_supply/ucsi-source-psy-USBC000:001/online", online + '\n'));
    LinuxCollector collector(recorded.root(), recorded.clock());
    collector.setHardwareWait(kPatient);
    QCOMPARE(text(collector.collect().power.onMains), onMains);
}

// A faulted input has no reading; alarms are the chip's; a sensor's value is
// the kernel's, and only the CPU's figure is held to a CPU's range.
void TestLinuxHardware::faultsAlarmsAndRanges()
{
    RecordedLinux recorded;
    QVERIFY(recorded.show(QString(), 1));
    const auto chip = [&recorded](const char* file, const char* text) {
        return recorded.write(QStringLiteral("sys/class/hwmon/hwmon1/") + QLatin1String(file),
                              QByteArray(text) + '\n');
    };
    QVERIFY(chip("name", "nct6798"));
    QVERIFY(chip("fan1_input", "0") && chip("fan1_fault", "1") && chip("fan1_alarm", "1"));
    QVERIFY(chip("fan2_input", "880") && chip("fan2_alarm", "0"));
    QVERIFY(chip("temp1_input", "127000") && chip("temp1_fault", "1"));
    QVERIFY(chip("temp2_input", "-5000") && chip("temp2_fault", "0"));
    QVERIFY(chip("temp3_input", "800"));
    QVERIFY(chip("temp4_input", "151000") && chip("temp4_crit_alarm", "1") &&
            chip("temp4_max_alarm", "0"));
    QVERIFY(chip("temp5_input", "45000") && chip("temp5_alarm", "0"));
    QVERIFY(chip("temp6_input", "garbage"));
    QVERIFY(recorded.write("sys/class/hwmon/hwmon0/name", "coretemp\n") &&
            recorded.write("sys/class/hwmon/hwmon0/temp1_label", "Package id 0\n") &&
            recorded.write("sys/class/hwmon/hwmon0/temp1_input", "151000\n"));
    LinuxCollector collector(recorded.root(), recorded.clock());
    collector.setHardwareWait(kPatient);
    const Sample sample = collector.collect();

    QStringList fanAlarms, sensors;
    for (const metrics::FanSample& fan : sample.fans)
        fanAlarms << fan.name + u' ' + text(fan.rpm) + u' ' + text(fan.alarm);
    for (const metrics::TemperatureSample& sensor : sample.temperatures)
        sensors << sensor.name + u'=' + text(sensor.tempC) + u' ' + text(sensor.alarm);
    QCOMPARE(fanAlarms.join(u'|'), QStringLiteral("nct6798 fan1 - yes|nct6798 fan2 880 no"));
    QCOMPARE(sensors.join(u','), QStringLiteral("coretemp Package id 0=151 -,nct6798 temp1=- -,"
                                                "nct6798 temp2=-5 -,nct6798 temp3=0.8 -,"
                                                "nct6798 temp4=151 yes,nct6798 temp5=45 no,"
                                                "nct6798 temp6=- -"));
    QCOMPARE(text(sample.cpu.tempC), QStringLiteral("-"));
}

// Voltages, currents, power and energy in volts, amperes, watts and joules,
// named as the sensors are, in the chips' order.
void TestLinuxHardware::electricalInputs()
{
    RecordedLinux recorded;
    QVERIFY(recorded.show(QString(), 1));
    const auto chip = [&recorded](int number, const char* file, const char* text) {
        return recorded.write(QStringLiteral("sys/class/hwmon/hwmon%1/").arg(number) +
                                  QLatin1String(file),
                              QByteArray(text) + '\n');
    };
    QVERIFY(chip(0, "name", "nct6798"));
    QVERIFY(chip(0, "in0_input", "1200") && chip(0, "in0_label", "Vcore"));
    QVERIFY(chip(0, "in1_input", "12096") && chip(0, "in1_alarm", "1"));
    QVERIFY(chip(0, "in2_input", "-11904") && chip(0, "in2_min_alarm", "0"));
    QVERIFY(chip(0, "curr1_input", "1500"));
    QVERIFY(chip(1, "name", "amdgpu"));
    QVERIFY(chip(1, "power1_average", "15000000") && chip(1, "power1_input", "16000000") &&
            chip(1, "power1_label", "PPT"));
    QVERIFY(chip(1, "power2_input", "2500000"));
    QVERIFY(chip(1, "energy1_input", "5000000"));
    QVERIFY(chip(1, "in0_input", "800") && chip(1, "in0_fault", "1"));
    LinuxCollector collector(recorded.root(), recorded.clock());
    collector.setHardwareWait(kPatient);
    const Sample sample = collector.collect();

    const char* const kinds[] = {"V", "A", "W", "J"};
    QStringList list;
    for (const metrics::ElectricalSample& input : sample.electrical)
        list << QStringList{input.name, text(input.value), QLatin1String(kinds[int(input.kind)]),
                            text(input.alarm)}
                    .join(u' ');
    QCOMPARE(list.join(u'|'), QStringLiteral("amdgpu in0 - V -|amdgpu PPT 15 W -|"
                                             "amdgpu power2 2.5 W -|amdgpu energy1 5 J -|"
                                             "nct6798 Vcore 1.2 V -|nct6798 in1 12.096 V yes|"
                                             "nct6798 in2 -11.904 V no|nct6798 curr1 1.5 A -"));
    QVERIFY(sample.temperatures.isEmpty() && sample.fans.isEmpty());
}

// The CPU's figure and its sensor in the list are one reading: the sample's.
void TestLinuxHardware::cpuSensorIsOneReading()
{
    RecordedLinux recorded;
    QVERIFY(recorded.show(QStringLiteral("laptop"), 1));
    recorded.now = 10.0;
    const QString package = packageSensor(recorded);
    QVERIFY(!package.isEmpty());
    const QString fault =
        QString(package).replace(QStringLiteral("_input"), QStringLiteral("_fault"));
    QVERIFY(recorded.write(fault, "0\n"));
    LinuxCollector collector(recorded.root(), recorded.clock());
    collector.setHardwareWait(kPatient);
    const Sample first = collector.collect();
    QVERIFY(recorded.write(package, "70000\n"));
    recorded.now = 11.0; // between two readings of the list
    const Sample second = collector.collect();
    QCOMPARE(text(second.cpu.tempC), QStringLiteral("70"));
    QCOMPARE(temperatures(second),
             temperatures(first).replace(QStringLiteral("coretemp Package id 0=55"),
                                         QStringLiteral("coretemp Package id 0=70")));

    // A sensor the chip says is faulted stays without a reading in the list.
    QVERIFY(recorded.write(fault, "1\n"));
    recorded.now = 15.0;
    QCOMPARE(temperatures(collector.collect()).section(u',', 1, 1),
             QStringLiteral("coretemp Package id 0=-"));
    recorded.now = 16.0;
    QCOMPARE(temperatures(collector.collect()).section(u',', 1, 1),
             QStringLiteral("coretemp Package id 0=-"));
}

// A card's hwmon chip is the one below its device, as sysfs links them;
// when the driver is loaded again and the chip comes back under another
// hwmonN, the card reads the new one from the next reading on.
void TestLinuxHardware::gpuFindsItsChipByDevice()
{
    RecordedLinux recorded;
    QVERIFY(recorded.show(QString(), 1));
    const QString device = QStringLiteral("sys/devices/pci0000:00/0000:03:00.0/");
    QVERIFY(recorded.write(device + "vendor", "0x1002\n") &&
            recorded.write(device + "device", "0x73bf\n") &&
            recorded.write(device + "uevent", "DRIVER=amdgpu\nPCI_SLOT_NAME=0000:03:00.0\n") &&
            recorded.write(device + "gpu_busy_percent", "37\n"));
    const auto chipAt = [&](int number, const char* celsius) {
        const QString chip = device + QStringLiteral("hwmon/hwmon%1/").arg(number);
        return recorded.write(chip + "name", "amdgpu\n") &&
               recorded.write(chip + "temp1_input", QByteArray(celsius) + "000\n") &&
               QFile::link(QStringLiteral("../../devices/pci0000:00/0000:03:00.0/hwmon/hwmon%1")
                               .arg(number),
                           recorded.root() +
                               QStringLiteral("/sys/class/hwmon/hwmon%1").arg(number));
    };
    QVERIFY(QDir().mkpath(recorded.root() + "/sys/class/hwmon") &&
            QDir().mkpath(recorded.root() + "/sys/class/drm/card0"));
    QVERIFY(QFile::link("../../../devices/pci0000:00/0000:03:00.0",
                        recorded.root() + "/sys/class/drm/card0/device"));
    QVERIFY(chipAt(2, "45"));
    LinuxCollector collector(recorded.root(), recorded.clock());
    collector.setHardwareWait(kPatient);
    Sample sample = collector.collect();
    QCOMPARE(sample.gpus.size(), 1);
    QCOMPARE(text(sample.gpus.first().tempC), QStringLiteral("45"));
    QCOMPARE(temperatures(sample), QStringLiteral("amdgpu temp1=45"));

    // The driver again: the chip is back as hwmon5.
    QVERIFY(QFile::remove(recorded.root() + "/sys/class/hwmon/hwmon2") &&
            recorded.remove(device + "hwmon/hwmon2"));
    QVERIFY(chipAt(5, "52"));
    recorded.now = collect::LinuxHardware::kReadEverySec;
    sample = collector.collect();
    QCOMPARE(text(sample.gpus.first().tempC), QStringLiteral("52"));
    QCOMPARE(temperatures(sample), QStringLiteral("amdgpu temp1=52"));
}

// A hardware file that does not answer (a driver stuck on its embedded
// controller) holds up no sample: they keep coming, fresh but for the
// hardware, which repeats the last finished reading; the hang is logged
// once, and the readings come back once the file answers.
void TestLinuxHardware::hangingFileHoldsUpNoSample()
{
    if (const QString why = withoutFuse(); !why.isEmpty())
        QSKIP(qPrintable(why));
#ifdef VISTREL_HAVE_FUSE3
    RecordedLinux recorded;
    QVERIFY(recorded.show(QStringLiteral("laptop"), 1));
    // The battery's charge becomes an attribute whose read waits until the
    // test lets it answer 50.
    HangingAttribute capacity(recorded, QStringLiteral("sys/class/power_supply/BAT0/capacity"),
                              "50\n");
    LinuxCollector collector(recorded.root(), recorded.clock());
    collector.setHardwareWait(kPatient);
    QVERIFY(batteries(collector.collect()).startsWith(u"BAT0 81 "));
    if (const QString why = capacity.place(); !why.isEmpty())
        QSKIP(qPrintable(why));
    collector.setHardwareWait(collect::HardwareWorker::kDefaultWait);

    const QString package = packageSensor(recorded);
    QVERIFY(!package.isEmpty());

    LogCapture log;
    const auto longReads = [&log] {
        return log.messages().filter(QStringLiteral("has run for over")).size();
    };
    int samples = 0;
    const auto sampleIsFresh = [&] {
        ++samples;
        recorded.now += collect::LinuxHardware::kReadEverySec;
        const int celsius = 40 + samples % 30;
        if (!recorded.write(package, QByteArray::number(celsius * 1000) + '\n'))
            return false;
        const Sample sample = collector.collect();
        return text(sample.cpu.tempC) == QString::number(celsius) &&
               batteries(sample).startsWith(u"BAT0 81 ");
    };
    // Until the read has run long enough to be logged, and a few beyond.
    QTRY_VERIFY_WITH_TIMEOUT(sampleIsFresh() && longReads() > 0, 20000);
    QCOMPARE(capacity.fileSystem().waitingReads(), 1);
    for (int more = 0; more < 5; ++more)
        QVERIFY(sampleIsFresh());
    QCOMPARE(longReads(), 1);
    QCOMPARE(capacity.fileSystem().reads(), 1);

    // The file answers: the waiting read ends, and the next ones give it.
    capacity.fileSystem().release();
    QTRY_VERIFY_WITH_TIMEOUT((recorded.now += collect::LinuxHardware::kReadEverySec,
                              batteries(collector.collect()).startsWith(u"BAT0 50 ")),
                             20000);
#endif
}

// A collector whose hardware read hangs is still destroyed: the read is
// left to end on its own, which it does once the file answers.
void TestLinuxHardware::collectorGoesWhileAReadHangs_data()
{
    QTest::addColumn<bool>("label");
    // A label is read when its chip is looked at, the charge at every read.
    QTest::newRow("a battery's charge") << false;
    QTest::newRow("a sensor's label") << true;
}

void TestLinuxHardware::collectorGoesWhileAReadHangs()
{
    if (const QString why = withoutFuse(); !why.isEmpty())
        QSKIP(qPrintable(why));
#ifdef VISTREL_HAVE_FUSE3
    QFETCH(bool, label);
    RecordedLinux recorded;
    QVERIFY(recorded.show(QStringLiteral("laptop"), 1));
    const QString relativePath =
        label ? packageSensor(recorded).replace(QStringLiteral("_input"), QStringLiteral("_label"))
              : QStringLiteral("sys/class/power_supply/BAT0/capacity");
    HangingAttribute hanging(recorded, relativePath, "50\n");
    if (const QString why = hanging.place(); !why.isEmpty())
        QSKIP(qPrintable(why));
    // This process's descriptors of the file.
    const QString file = hanging.file();
    const auto openedFile = [&file] {
        const QDir fds(QStringLiteral("/proc/self/fd"));
        int opened = 0;
        for (const QString& fd : fds.entryList(QDir::Files | QDir::System))
            opened += QFile::symLinkTarget(fds.filePath(fd)) == file ? 1 : 0;
        return opened;
    };

    LogCapture log;
    auto collector = std::make_unique<LinuxCollector>(recorded.root(), recorded.clock());
    // The read's, waiting.
    QTRY_COMPARE_WITH_TIMEOUT(hanging.fileSystem().waitingReads(), 1, 20000);
    QCOMPARE(openedFile(), 1);
    collector.reset();
    QCOMPARE(log.messages().filter(QStringLiteral("left to end on its own")).size(), 1);
    QCOMPARE(openedFile(), 1);

    // The answer ends the read, and the thread with it.
    hanging.fileSystem().release();
    QTRY_COMPARE_WITH_TIMEOUT(openedFile(), 0, 20000);
    QCOMPARE(hanging.fileSystem().waitingReads(), 0);
#endif
}

// A pipe where an attribute should be (a hostile host root) is refused at
// once, and said so once: it is never waited on, and the readings come as
// ever, the charge from the energy left.
void TestLinuxHardware::pipeInPlaceOfAnAttributeIsRefused()
{
    RecordedLinux recorded;
    QVERIFY(recorded.show(QStringLiteral("laptop"), 1));
    const QString capacity = recorded.root() + "/sys/class/power_supply/BAT0/capacity";
    QVERIFY(becomesPipe(capacity));
    LogCapture log;
    LinuxCollector collector(recorded.root(), recorded.clock());
    // A read that waited would hold up the sample this long, and be told of.
    collector.setHardwareWait(kPatient);
    const Sample first = collector.collect();
    recorded.now += collect::LinuxHardware::kReadEverySec;
    const Sample second = collector.collect();
    for (const Sample& sample : {first, second}) {
        QVERIFY2(batteries(sample).startsWith(u"BAT0 81 discharging "),
                 qPrintable(batteries(sample)));
        QCOMPARE(fans(sample), QStringLiteral("thinkpad fan1 2900 - -|thinkpad fan2 3100 - -"));
    }
    QCOMPARE(log.messages().filter(QStringLiteral("a FIFO")).size(), 1);
    QVERIFY(log.messages().filter(QStringLiteral("has run for over")).isEmpty());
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
    const int before = ownOpenFiles();
    LinuxCollector collector(recorded.root(), recorded.clock());
    collector.setHardwareWait(kPatient);
    const Sample all = collector.collect();
    // 15 hwmon inputs, 8 battery files, the adapter's, two energy counters,
    // and the CPU temperature's package sensor.
    QCOMPARE(ownOpenFiles(), before + 27);
    // A quarter of what the collector may hold.
    collector.limitHeldFiles(8);
    QCOMPARE(ownOpenFiles(), before + 2);
    recorded.now += collect::LinuxHardware::kReadEverySec;
    Sample some = collector.collect();
    QCOMPARE(ownOpenFiles(), before + 2);
    QCOMPARE(temperatures(some), temperatures(all));
    QCOMPARE(batteries(some), batteries(all));
    collector.limitHeldFiles(0);
    QCOMPARE(ownOpenFiles(), before);
    recorded.now += collect::LinuxHardware::kReadEverySec;
    some = collector.collect();
    QCOMPARE(ownOpenFiles(), before);
    QCOMPARE(fans(some), fans(all));
    QCOMPARE(batteries(some), batteries(all));
#endif
}

// node_exporter's families of the hardware cost a read of their own files:
// read only while scrapes come, and at once for the first.
void TestLinuxHardware::nodeFamiliesOnlyWhileScraped()
{
    RecordedLinux recorded;
    QVERIFY(recorded.show(QStringLiteral("laptop"), 1));
    collect::HardwareWorker worker(recorded.root());
    worker.setWait(kPatient);
    worker.start(0.0);
    collect::HardwareWorker::Reading reading;
    worker.take(0.0, reading);
    QCOMPARE(reading.reads, quint64(1));
    QVERIFY(!reading.sample.fans.isEmpty());
    QVERIFY(!reading.familiesRead);
    QVERIFY(reading.families.isEmpty());

    worker.takeForScrape(1.0, reading);
    QCOMPARE(reading.reads, quint64(2));
    QVERIFY(reading.familiesRead);
    QVERIFY(metrics::findFamily(reading.families, "hwmon_temp_celsius"));

    const double every = collect::LinuxHardware::kReadEverySec;
    worker.take(every, reading);
    QCOMPARE(reading.reads, quint64(3));
    QVERIFY(reading.familiesRead);

    const double quiet = 1.0 + collect::HardwareWorker::kFamiliesWantedSec + every;
    worker.take(quiet, reading);
    QCOMPARE(reading.reads, quint64(4));
    QVERIFY(!reading.familiesRead);
    QVERIFY(reading.families.isEmpty());
}

int main(int argc, char** argv)
{
#ifdef Q_OS_LINUX
    // The FUSE mounts stay in a mount namespace of the test's own, so that
    // they go with it whatever becomes of it.
    namespaceFailure = enterOwnNamespaces();
#endif
    QCoreApplication application(argc, argv);
    TestLinuxHardware test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_linuxhardware.moc"
