#include "collect/macos/maccollector.h"
#include "collect/macos/machardware.h"
#include "logcapture.h"
#include "recordedmacs.h"

#include <QtTest>

using collect::MacCollector;
using collect::MacHardware;
using collect::darwin::standin::Value;
using recorded::HardwareMac;
using recorded::RecordedMac;

namespace {

QString two(const std::optional<double>& value)
{
    return value ? QString::number(*value, 'f', 2) : QStringLiteral("-");
}

template <typename T> QString whole(const std::optional<T>& value)
{
    return value ? QString::number(*value, 'g', 12) : QStringLiteral("-");
}

QString fans(const metrics::Sample& sample)
{
    QStringList list;
    for (const metrics::FanSample& fan : sample.fans)
        list << QStringList{fan.name, whole(fan.rpm), whole(fan.minRpm), whole(fan.maxRpm)}.join(
            u' ');
    return list.join(u'|');
}

QString temperatures(const metrics::Sample& sample)
{
    QStringList list;
    for (const metrics::TemperatureSample& sensor : sample.temperatures)
        list << sensor.name + u'=' + whole(sensor.tempC);
    return list.join(u',');
}

QString batteries(const metrics::Sample& sample)
{
    QStringList list;
    for (const metrics::BatterySample& b : sample.batteries)
        list << QStringList{b.name,
                            two(b.chargePct),
                            metrics::batteryStateName(b.state),
                            two(b.powerW),
                            whole(b.timeToEmptyS),
                            whole(b.timeToFullS),
                            whole(b.cycles),
                            two(b.healthPct)}
                    .join(u' ');
    return list.join(u'|');
}

int smartBatteryEntry(const RecordedMac& mac)
{
    for (std::size_t i = 0; i < mac.entries().size(); ++i) {
        if (mac.entries()[i].classes.value(0) == QLatin1String("AppleSmartBattery"))
            return int(i);
    }
    return -1;
}

QString power(const metrics::Sample& sample)
{
    const std::optional<bool>& mains = sample.power.onMains;
    return QStringList{mains ? (*mains ? QStringLiteral("yes") : QStringLiteral("no"))
                             : QStringLiteral("-"),
                       two(sample.power.cpuPackageW), two(sample.power.systemW)}
        .join(u' ');
}

} // namespace

// Fans, batteries, temperature sensors and power of recorded Macs, through
// the stand-in darwin layer: every figure from the SMC, the HID sensors or
// the smart battery's registry entry.
class TestMacHardware : public QObject
{
    Q_OBJECT

private slots:
    void recordedMacs_data();
    void recordedMacs();
    void fanLimitsAreReadOnce();
    void readEveryFewSeconds();
    void noSmcNoBattery();
};

void TestMacHardware::recordedMacs_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("fans");
    QTest::addColumn<QString>("temperatures");
    QTest::addColumn<QString>("batteries");
    QTest::addColumn<QString>("power");

    // Sensors by name, a repeated one numbered, one at 0 degrees and a
    // silent one without a reading; the maximum capacity is a percentage and
    // the raw one is in mAh; the time to full is not known yet.
    QTest::newRow("Apple silicon without fans")
        << int(HardwareMac::FanlessLaptop) << ""
        << "NAND CH0 temp=33,PMU tcal=-,PMU tdev1=-,PMU tdie1=41.5,PMU tdie1 2=44.25,"
           "PMU tdie2=43,gas gauge battery=30.5"
        << "InternalBattery-0 76.00 discharging 9.87 24720 - 142 93.61"
        << "no - 6.50";
    QTest::newRow("Apple silicon with two fans")
        << int(HardwareMac::TwoFanLaptop) << "Fan 1 1200.5 1200 5779|Fan 2 1302 1200 6241"
        << "ACC MTR Temp Sensor1=52.5,GPU MTR Temp Sensor1=47"
        << "InternalBattery-0 55.00 charging 35.09 - 2880 37 97.22"
        << "yes 4.25 14.00";
    QTest::newRow("desktop") << int(HardwareMac::Desktop) << "Fan 1 1050 1000 3800"
                             << "PMU tdie1=38"
                             << ""
                             << "- - 22.50";
    // No HID sensors: the SMC's CPU key is the sensor; the capacities are
    // in mAh; a fan that stands; power as sp96.
    QTest::newRow("Intel laptop") << int(HardwareMac::IntelLaptop)
                                  << "Fan 1 2160 2160 5927|Fan 2 0 2000 5489"
                                  << "SMC TC0P=58"
                                  << "InternalBattery-0 73.00 full 0.00 - - 480 94.59"
                                  << "yes 42.00 -";
}

void TestMacHardware::recordedMacs()
{
    QFETCH(int, which);
    RecordedMac mac;
    recorded::recordHardware(mac, HardwareMac(which));
    LogCapture log;
    {
        MacCollector collector;
        collector.collect();
        const metrics::Sample sample = collector.collect();
        QTEST(fans(sample), "fans");
        QTEST(temperatures(sample), "temperatures");
        QTEST(batteries(sample), "batteries");
        QTEST(power(sample), "power");
    }
    VERIFY_CLEAN(mac);
}

// A fan's limits are settings: asked once, its speed on every sample.
void TestMacHardware::fanLimitsAreReadOnce()
{
    RecordedMac mac;
    recorded::recordHardware(mac, HardwareMac::TwoFanLaptop);
    LogCapture log;
    {
        double now = 100.0;
        MacCollector collector([&now] { return now; });
        collector.collect();
        now += MacHardware::kReadEverySec;
        collector.collect();
        now += MacHardware::kReadEverySec;
        collector.collect();
    }
    QCOMPARE(mac.smcKeysAsked.count("F0Mx"), 1);
    QCOMPARE(mac.smcKeysAsked.count("F1Mn"), 1);
    QCOMPARE(mac.smcKeysAsked.count("F1Ac"), 3);
    QCOMPARE(mac.smcKeysAsked.count("PCPC"), 4);
    VERIFY_CLEAN(mac);
}

// Fans, power, the sensors and the battery are read every few seconds and
// repeated in between, while the CPU temperature is read on every sample.
void TestMacHardware::readEveryFewSeconds()
{
    RecordedMac mac;
    recorded::recordHardware(mac, HardwareMac::TwoFanLaptop);
    const int battery = smartBatteryEntry(mac);
    QVERIFY(battery >= 0);
    LogCapture log;
    {
        double now = 100.0;
        MacCollector collector([&now] { return now; });
        const metrics::Sample first = collector.collect();
        QCOMPARE(first.cpu.tempC, std::optional<double>(52.5));
        const qsizetype asked = mac.smcKeysAsked.size();

        // What the machine answers changes; within the period nothing of it is asked.
        mac.smcKeys.insert("F0Ac", RecordedMac::flt(2400.0f));
        mac.smcKeys.insert("PCPC", RecordedMac::flt(7.5f));
        mac.hidServices[0].temperature = 61.0;
        mac.hidServices[1].temperature = 49.5;
        mac.setProperty(battery, QStringLiteral("CurrentCapacity"), Value::number(54));
        now += MacHardware::kReadEverySec - 0.5;
        const metrics::Sample between = collector.collect();
        QCOMPARE(mac.smcKeysAsked.size(), asked);
        QCOMPARE(fans(between), fans(first));
        QCOMPARE(temperatures(between), temperatures(first));
        QCOMPARE(batteries(between), batteries(first));
        QCOMPARE(power(between), power(first));
        QCOMPARE(between.cpu.tempC, std::optional<double>(61.0));

        now += 0.5;
        const metrics::Sample after = collector.collect();
        QCOMPARE(fans(after), QStringLiteral("Fan 1 2400 1200 5779|Fan 2 1302 1200 6241"));
        QCOMPARE(temperatures(after),
                 QStringLiteral("ACC MTR Temp Sensor1=61,GPU MTR Temp Sensor1=49.5"));
        QCOMPARE(batteries(after),
                 QStringLiteral("InternalBattery-0 54.00 charging 35.09 - 2880 37 97.22"));
        QCOMPARE(power(after), QStringLiteral("yes 7.50 14.00"));

        // A clock that goes back reads at once.
        mac.smcKeys.insert("F1Ac", RecordedMac::flt(1500.0f));
        now -= 1.0;
        QCOMPARE(fans(collector.collect()),
                 QStringLiteral("Fan 1 2400 1200 5779|Fan 2 1500 1200 6241"));
    }
    VERIFY_CLEAN(mac);
}

// Without an SMC that opens and without a battery entry, nothing is made up.
void TestMacHardware::noSmcNoBattery()
{
    RecordedMac mac;
    recorded::recordHardware(mac, HardwareMac::TwoFanLaptop);
    mac.smcOpens = false;
    mac.failingCalls.insert("IOServiceGetMatchingService");
    LogCapture log;
    {
        MacCollector collector;
        const metrics::Sample sample = collector.collect();
        QCOMPARE(fans(sample), QString());
        QCOMPARE(batteries(sample), QString());
        QCOMPARE(power(sample), QStringLiteral("- - -"));
        QCOMPARE(temperatures(sample),
                 QStringLiteral("ACC MTR Temp Sensor1=52.5,GPU MTR Temp Sensor1=47"));
    }
    VERIFY_CLEAN(mac);
}

QTEST_GUILESS_MAIN(TestMacHardware)
#include "tst_machardware.moc"
