// Temperature sensors found on recorded Macs: HID services by name, the
// SMC fallback for the CPU, and the set-up log line.

#include "collect/macos/standin/recordedmac.h"
#include "collect/macos/temperaturesensors.h"
#include "logcapture.h"
#include "optionalprint.h"
#include "recordedmacs.h"

#include <QTest>

#include <cmath>
#include <limits>

using collect::TemperatureSensors;
using collect::darwin::standin::HidService;
using collect::darwin::standin::RecordedMac;
using collect::darwin::standin::SmcKey;
using collect::darwin::standin::Value;

using Services = std::vector<HidService>;
using SmcKeys = QHash<QByteArray, SmcKey>;
// The aliases are needed for the macro: the comma in QHash<QByteArray, SmcKey> would split its
// argument in two.
Q_DECLARE_METATYPE(Services)
Q_DECLARE_METATYPE(SmcKeys)

namespace {

// Leaves the usage at its default, which the rows rely on to count as a temperature sensor. A
// std::nullopt temperature stands for a sensor that gives no reading.
HidService named(const char* product, std::optional<double> celsius)
{
    HidService service;
    service.product = Value::string(QString::fromUtf8(product));
    service.temperature = celsius;
    return service;
}

// For products that named() cannot express: std::nullopt leaves the product out, and a number or
// data replaces the string.
HidService withProduct(std::optional<Value> product, std::optional<double> celsius)
{
    HidService service;
    service.product = product;
    service.temperature = celsius;
    return service;
}

// The size is set apart from the bytes, so a row can declare a size that is too small, and a row
// with four bytes must pass 4 itself. The type keeps its default, which the rows expect to be read
// as sp78: a signed whole byte, then 256ths.
SmcKey key(std::initializer_list<quint8> bytes, quint32 size = 2)
{
    SmcKey smc;
    smc.size = size;
    for (quint8 byte : bytes)
        smc.bytes.append(char(byte));
    return smc;
}

} // namespace

// Every test prepares a RecordedMac first and builds TemperatureSensors second, because the
// sensors are looked up and logged during construction. The inner blocks destroy the object before
// VERIFY_CLEAN, so what it holds until its destructor is not mistaken for a leak.
class TestTemperatureSensors : public QObject
{
    Q_OBJECT

private slots:
    void hidSensors_data();
    void hidSensors();
    void smcFallback_data();
    void smcFallback();
    void noEventSystem();
    void readingsAreTakenAfresh();
};

// The log counts the sensors found, not those with a valid reading, so a row may expect five CPU
// sensors and no CPU value. The marker -1 cannot be confused with a reading, since valid ones lie
// above 1.
void TestTemperatureSensors::hidSensors_data()
{
    QTest::addColumn<Services>("services");
    QTest::addColumn<bool>("smcPresent");
    QTest::addColumn<double>("cpu"); // -1: no value
    QTest::addColumn<double>("gpu"); // -1: no value
    QTest::addColumn<QString>("log");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Its name would make it a CPU sensor and 99 would beat the 45 expected below, so only the
    // usage keeps it out.
    HidService otherUsage = named("ACC MTR Temp Sensor9", 99.0);
    otherUsage.usage = 6;

    // The name begins with GPU MTR but also contains ACC MTR. The CPU test wins, and the sensor is
    // not counted twice.
    QTest::newRow("containment comes first")
        << Services{named("GPU MTR Temp ACC MTR", 50.0)} << false << 50.0 << -1.0
        << "Temperature sensors: 1 CPU (HID), 0 GPU (HID), SMC not used";
    QTest::newRow("GPU MTR must begin the name")
        << Services{named("ACC MTR Temp Sensor1", 45.0), named("X GPU MTR", 40.0),
                    named("Die PMU tdie1", 90.0)}
        << false << 45.0 << -1.0 << "Temperature sensors: 1 CPU (HID), 0 GPU (HID), SMC not used";
    QTest::newRow("lower case matches nothing")
        << Services{named("acc mtr temp sensor1", 45.0), named("gpu mtr temp sensor1", 40.0),
                    named("pmu tdie1", 60.0)}
        << false << -1.0 << -1.0 << "Temperature sensors: 0 CPU (HID), 0 GPU (HID), SMC not used";
    // The die sensor is both listed first and hotter, yet 45 is expected: whether die sensors
    // count is known only after all services have been seen.
    QTest::newRow("ACC MTR hides the die sensors")
        << Services{named("PMU tdie1", 80.0), named("ACC MTR Temp Sensor1", 45.0)} << false << 45.0
        << -1.0 << "Temperature sensors: 1 CPU (HID), 0 GPU (HID), SMC not used";
    // The 90 of tdev1 is ignored because only tdie names stand in, which leaves 62.5 as the higher
    // of two. The SMC is present but stays unused, as HID has found CPU sensors.
    QTest::newRow("die sensors stand in")
        << Services{named("PMU tdie1", 60.0), named("PMU tdie2", 62.5), named("PMU tdev1", 90.0)}
        << true << 62.5 << -1.0 << "Temperature sensors: 2 CPU (HID), 0 GPU (HID), SMC not used";
    QTest::newRow("die and GPU sensors")
        << Services{named("PMU tdie1", 60.0), named("GPU MTR Temp Sensor1", 40.0)} << false << 60.0
        << 40.0 << "Temperature sensors: 1 CPU (HID), 1 GPU (HID), SMC not used";
    QTest::newRow("the hottest valid reading")
        << Services{named("ACC MTR 1", 40.5), named("ACC MTR 2", 0.5), named("ACC MTR 3", 62.25)}
        << false << 62.25 << -1.0 << "Temperature sensors: 3 CPU (HID), 0 GPU (HID), SMC not used";
    // A reading counts only if it is above 1 and below 150. NaN needs care in such a check: every
    // ordered comparison with it is false, so a test that merely rejects values outside the bounds
    // would let it through.
    QTest::newRow("bounds are exclusive")
        << Services{named("ACC MTR 1", 1.0), named("ACC MTR 2", 150.0), named("ACC MTR 3", nan),
                    named("ACC MTR 4", inf), named("ACC MTR 5", -inf)}
        << false << -1.0 << -1.0 << "Temperature sensors: 5 CPU (HID), 0 GPU (HID), SMC not used";
    QTest::newRow("149.99 counts")
        << Services{named("ACC MTR 1", 149.99), named("ACC MTR 2", 150.0), named("ACC MTR 3", 1.01)}
        << false << 149.99 << -1.0 << "Temperature sensors: 3 CPU (HID), 0 GPU (HID), SMC not used";
    // The fallback depends on whether CPU sensors were found, not on whether they answer. The SMC
    // could give 50 here, but two silent sensors still keep it closed.
    QTest::newRow("silent CPU sensors and no SMC fallback")
        << Services{named("ACC MTR 1", std::nullopt), named("ACC MTR 2", 0.25)} << true << -1.0
        << -1.0 << "Temperature sensors: 2 CPU (HID), 0 GPU (HID), SMC not used";
    // GPU sensors do not hold back the CPU fallback. The 50 comes from the TC0P key that
    // hidSensors() records.
    QTest::newRow("GPU sensors only: the SMC for the CPU")
        << Services{named("GPU MTR Temp Sensor1", 40.0)} << true << 50.0 << 40.0
        << "Temperature sensors: 0 CPU (HID), 1 GPU (HID), SMC open";
    QTest::newRow("GPU sensors all invalid")
        << Services{named("GPU MTR 1", 0.5), named("GPU MTR 2", 200.0), named("GPU MTR 3", nan)}
        << false << -1.0 << -1.0 << "Temperature sensors: 0 CPU (HID), 3 GPU (HID), SMC not used";
    QTest::newRow("no product") << Services{withProduct(std::nullopt, 45.0)} << false << -1.0
                                << -1.0
                                << "Temperature sensors: 0 CPU (HID), 0 GPU (HID), SMC not used";
    QTest::newRow("product as a number")
        << Services{withProduct(Value::number(5), 45.0)} << false << -1.0 << -1.0
        << "Temperature sensors: 0 CPU (HID), 0 GPU (HID), SMC not used";
    // The length is explicit because the text starts with a null byte, where a plain C string
    // would end. The nulls and the space around the name must be dropped before matching, since
    // GPU MTR has to come first.
    QTest::newRow("product as data")
        << Services{withProduct(Value::data(QByteArray("\0GPU MTR Temp Sensor0\0 ", 23)), 41.5)}
        << false << -1.0 << 41.5 << "Temperature sensors: 0 CPU (HID), 1 GPU (HID), SMC not used";
    QTest::newRow("outside the temperature usage")
        << Services{otherUsage, named("ACC MTR 1", 45.0)} << false << 45.0 << -1.0
        << "Temperature sensors: 1 CPU (HID), 0 GPU (HID), SMC not used";
    QTest::newRow("no services") << Services{} << false << -1.0 << -1.0
                                 << "Temperature sensors: 0 CPU (HID), 0 GPU (HID), SMC not used";
}

void TestTemperatureSensors::hidSensors()
{
    QFETCH(Services, services);
    QFETCH(bool, smcPresent);
    QFETCH(double, cpu);
    QFETCH(double, gpu);
    QFETCH(QString, log);

    RecordedMac mac;
    mac.hidServices = services;
    // Gives the SMC a valid 50.0, so a row that wrongly fell back to it would show a value instead
    // of passing by chance.
    if (smcPresent) {
        mac.addEntry({QStringLiteral("AppleSMC")});
        mac.smcKeys.insert("TC0P", RecordedMac::sp78(50, 0));
    }
    // Has to be in place before the sensors are built, or the set-up line would be missed.
    LogCapture capture;
    {
        TemperatureSensors sensors;
        QCOMPARE(capture.messages(), QStringList{log});
        QCOMPARE(sensors.cpuTempC(), optionalCell(cpu));
        QCOMPARE(sensors.gpuTempC(), optionalCell(gpu));
    }
    // Looks at the keys after both readings, so it covers set-up and reading alike: with the SMC
    // unused, no key may have been asked for.
    if (!log.endsWith(QLatin1String("SMC open")))
        QVERIFY(mac.smcKeysAsked.isEmpty());
    VERIFY_CLEAN(mac);
}

// The keys are tried in the order TC0P, TC0D, TC0E, TC0F until one gives a valid temperature. The
// asked column checks that order and also that the search stops at the first good key.
void TestTemperatureSensors::smcFallback_data()
{
    QTest::addColumn<SmcKeys>("keys");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<double>("cpu"); // -1: no value
    QTest::addColumn<QList<QByteArray>>("asked");

    // The bytes alone would give a valid 64.0, so only the failed read can send the search on to
    // TC0D.
    SmcKey unreadable = key({0x40, 0x00});
    unreadable.readFails = true;

    // 0x2F is 47 and 0x80 is 128/256, which makes 47.5. TC0D is present but must not be asked.
    QTest::newRow("TC0P answers") << SmcKeys{{"TC0P", key({0x2F, 0x80})}, {"TC0D", key({60, 0})}}
                                  << true << 47.5 << QList<QByteArray>{"TC0P"};
    QTest::newRow("TC0P missing, TC0D answers")
        << SmcKeys{{"TC0D", key({0x3A, 0x40})}, {"TC0E", key({70, 0})}} << true << 58.25
        << QList<QByteArray>{"TC0P", "TC0D"};
    // If the size were ignored, 0x40 would pass for 64; the expected value is 0x3A40, 58 + 64/256
    // = 58.25.
    QTest::newRow("a data size of 1 is skipped")
        << SmcKeys{{"TC0P", key({0x40}, 1)}, {"TC0D", key({0x3A, 0x40})}} << true << 58.25
        << QList<QByteArray>{"TC0P", "TC0D"};
    QTest::newRow("0.5 is rejected") << SmcKeys{{"TC0P", key({0x00, 0x80})}, {"TC0D", key({55, 0})}}
                                     << true << 55.0 << QList<QByteArray>{"TC0P", "TC0D"};
    QTest::newRow("byte 0 is signed: -106 is rejected")
        << SmcKeys{{"TC0P", key({0x96, 0x00})}, {"TC0D", key({55, 0})}} << true << 55.0
        << QList<QByteArray>{"TC0P", "TC0D"};
    QTest::newRow("an unreadable key") << SmcKeys{{"TC0P", unreadable}, {"TC0D", key({55, 0})}}
                                       << true << 55.0 << QList<QByteArray>{"TC0P", "TC0D"};
    QTest::newRow("TC0F last") << SmcKeys{{"TC0F", key({0x41, 0x00})}} << true << 65.0
                               << QList<QByteArray>{"TC0P", "TC0D", "TC0E", "TC0F"};
    // TA0P holds a plausible 30 but is not one of the four keys, so it must be neither asked for
    // nor used.
    QTest::newRow("no key answers") << SmcKeys{{"TA0P", key({30, 0})}} << true << -1.0
                                    << QList<QByteArray>{"TC0P", "TC0D", "TC0E", "TC0F"};
    // 0x33 is 51 and the next byte adds nothing; the two 0xFF bytes must not change the result.
    QTest::newRow("sp78 of four bytes reads the first two")
        << SmcKeys{{"TC0P", key({0x33, 0x00, 0xFF, 0xFF}, 4)}} << true << 51.0
        << QList<QByteArray>{"TC0P"};
    // 45.1 as a float's bytes would pass for 102.4 as sp78.
    QTest::newRow("a float key") << SmcKeys{{"TC0P", RecordedMac::flt(45.1f)}} << true
                                 << double(45.1f) << QList<QByteArray>{"TC0P"};
    // The limits apply to the decoded temperature whatever the type, so 0.5 is refused here as it
    // is for sp78.
    QTest::newRow("a float key out of range")
        << SmcKeys{{"TC0P", RecordedMac::flt(0.5f)}, {"TC0D", key({55, 0})}} << true << 55.0
        << QList<QByteArray>{"TC0P", "TC0D"};
    // One byte is enough for this type although it is too short for sp78, so the size has to be
    // judged together with the type.
    QTest::newRow("a one-byte whole key")
        << SmcKeys{{"TC0P", RecordedMac::ui8(63)}} << true << 63.0 << QList<QByteArray>{"TC0P"};
    // Two fraction bits store 48.75 as 195 quarters, so it comes back exactly.
    QTest::newRow("fpe2") << SmcKeys{{"TC0P", RecordedMac::fpe2(48.75)}} << true << 48.75
                          << QList<QByteArray>{"TC0P"};
    // Read as sp78 these bytes would be a valid 64, so the type is the only reason to pass over
    // the key.
    SmcKey text = key({0x40, 0x00});
    text.type = "ch8*";
    QTest::newRow("a type that is not a number")
        << SmcKeys{{"TC0P", text}, {"TC0D", key({55, 0})}} << true << 55.0
        << QList<QByteArray>{"TC0P", "TC0D"};
    QTest::newRow("the SMC does not open")
        << SmcKeys{{"TC0P", key({0x2F, 0x80})}} << false << -1.0 << QList<QByteArray>{};
}

// No HID services are recorded, which is what makes the CPU fall back to the SMC. The AppleSMC
// entry is there in every row, so a false opens means a service that is found but refuses to open.
void TestTemperatureSensors::smcFallback()
{
    QFETCH(SmcKeys, keys);
    QFETCH(bool, opens);
    QFETCH(double, cpu);
    QFETCH(QList<QByteArray>, asked);

    RecordedMac mac;
    mac.addEntry({QStringLiteral("AppleSMC")});
    mac.smcKeys = keys;
    mac.smcOpens = opens;
    LogCapture capture;
    {
        TemperatureSensors sensors;
        QCOMPARE(capture.messages(),
                 QStringList{QStringLiteral("Temperature sensors: 0 CPU (HID), 0 GPU (HID), SMC ") +
                             (opens ? "open" : "not used")});
        QCOMPARE(sensors.cpuTempC(), optionalCell(cpu));
        // The expected list is for a single cpuTempC() call, so no further CPU reading may come
        // before this check.
        QCOMPARE(mac.smcKeysAsked, asked);
        // The SMC never serves the GPU.
        QCOMPARE(sensors.gpuTempC(), std::nullopt);
    }
    VERIFY_CLEAN(mac);
}

void TestTemperatureSensors::noEventSystem()
{
    RecordedMac mac;
    mac.hidAvailable = false;
    // The listed sensor would read 45, so any value would show that the missing event system was
    // ignored. There is no AppleSMC entry to fall back on either.
    mac.hidServices = {named("ACC MTR Temp Sensor1", 45.0)};
    LogCapture capture;
    {
        TemperatureSensors sensors;
        QCOMPARE(sensors.cpuTempC(), std::nullopt);
        QCOMPARE(sensors.gpuTempC(), std::nullopt);
    }
    // Compared after both readings, so it also shows that they add no lines to the one from
    // set-up.
    QCOMPARE(capture.messages(),
             QStringList{"Temperature sensors: 0 CPU (HID), 0 GPU (HID), SMC not used"});
    VERIFY_CLEAN(mac);
}

// The sensors are looked up once, but each call must read them again. The recorded temperatures
// therefore change while the same object stays in use.
void TestTemperatureSensors::readingsAreTakenAfresh()
{
    RecordedMac mac;
    mac.hidServices = {named("ACC MTR Temp Sensor1", 45.0), named("GPU MTR Temp Sensor1", 40.0)};
    {
        TemperatureSensors sensors;
        QCOMPARE(sensors.cpuTempC(), std::optional<double>(45.0));
        mac.hidServices[0].temperature = 52.5;
        // The GPU sensor falls silent after set-up, so the result must be no value and not the
        // 40.0 it had then.
        mac.hidServices[1].temperature = std::nullopt;
        QCOMPARE(sensors.cpuTempC(), std::optional<double>(52.5));
        QCOMPARE(sensors.gpuTempC(), std::nullopt);
    }
    VERIFY_CLEAN(mac);
}

QTEST_GUILESS_MAIN(TestTemperatureSensors)
#include "tst_temperaturesensors.moc"
