/*
 * Pins down the text that toJson() and encode() make of a host record and a sample: member names
 * and order, rounding, saturation, escaping, and null for what is absent. Some tests compare whole
 * messages or members with literal bytes. Others set a value in an otherwise bare record, pick its
 * member out of the built object with member() or first(), and compare the text that valueText()
 * gives it, which shows a lost digit or a stray fraction that comparing doubles could hide. The
 * rows of readings_data() reach their code by name through placeNamed(), so the two must be
 * changed together.
 */
#include "examplerecords.h"
#include "jsonreference.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace metrics;

namespace {

// JSON has no form for NaN or the infinities, so the tests expect null wherever a record holds
// one.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The text the writer gives one value, as it would appear inside a message.
QByteArray valueText(const QJsonValue& value)
{
    // An undefined value is not stored in a QJsonObject at all, so a member missing from the
    // message does not pass for one written as null.
    const QByteArray object = json::encode(QJsonObject{{QStringLiteral("v"), value}});
    // The opening part is 5 bytes and the closing brace 1, hence size - 6: {"v":12.5} has 10
    // bytes, and the 4 from offset 5 are 12.5. This holds as long as the encoder writes no spaces.
    return object.mid(5, object.size() - 6); // strip {"v": and }
}

// A missing key, or one that holds something else, gives an empty object, so a wrong path shows up
// as an undefined value at the next lookup and not as a crash.
QJsonObject member(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toObject();
}

// Takes element 0 of an array member. The tests that use it put a single element in the list; an
// empty array would give an empty object, as in member().
QJsonObject first(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toArray().first().toObject();
}

// One place in a sample that holds an optional double, and where it lands.
struct Place
{
    // Plain function pointers are enough because the lambdas in placeNamed() capture nothing. They
    // also give a Place a testable empty state, both pointers null.
    void (*set)(Sample&, double);
    QJsonValue (*get)(const QJsonObject&);
};

// Gives each list that a setter in placeNamed() indexes with [0] its one element; without it the
// setter would reach past the end of an empty list. A new list reading needs its element here too.
Sample oneOfEach()
{
    Sample s;
    s.cpu.cores.append(CoreSample{});
    s.gpus.append(GpuSample{});
    s.devices.append(DiskSample{});
    s.network.append(NetSample{});
    s.electrical.append(ElectricalSample{});
    return s;
}

Place placeNamed(const QString& name)
{
    // Built on the first call and only read afterwards. Each entry pairs the field in the record
    // with the path of its member in the message, which do not have to look alike.
    static const QHash<QString, Place> places{
        {"cpu.total_pct",
         {[](Sample& s, double v) { s.cpu.totalPct = v; },
          [](const QJsonObject& o) { return member(o, "cpu").value("total_pct"); }}},
        {"cpu.temp_c",
         {[](Sample& s, double v) { s.cpu.tempC = v; },
          [](const QJsonObject& o) { return member(o, "cpu").value("temp_c"); }}},
        {"core.pct",
         {[](Sample& s, double v) { s.cpu.cores[0].pct = v; },
          [](const QJsonObject& o) { return first(member(o, "cpu"), "cores").value("pct"); }}},
        {"core.mhz",
         {[](Sample& s, double v) { s.cpu.cores[0].mhz = v; },
          [](const QJsonObject& o) { return first(member(o, "cpu"), "cores").value("mhz"); }}},
        {"gpu.util_pct",
         {[](Sample& s, double v) { s.gpus[0].utilPct = v; },
          [](const QJsonObject& o) { return first(o, "gpus").value("util_pct"); }}},
        {"gpu.temp_c",
         {[](Sample& s, double v) { s.gpus[0].tempC = v; },
          [](const QJsonObject& o) { return first(o, "gpus").value("temp_c"); }}},
        {"gpu.power_w",
         {[](Sample& s, double v) { s.gpus[0].powerW = v; },
          [](const QJsonObject& o) { return first(o, "gpus").value("power_w"); }}},
        {"disk.read",
         {[](Sample& s, double v) { s.devices[0].readBytesPerS = v; },
          [](const QJsonObject& o) {
              // The record keeps its disk devices in a list of its own, while the message nests
              // them under "disks", so the path is one step longer than for GPUs or network.
              return first(member(o, "disks"), "devices").value("read_bytes_per_s");
          }}},
        {"disk.write",
         {[](Sample& s, double v) { s.devices[0].writeBytesPerS = v; },
          [](const QJsonObject& o) {
              return first(member(o, "disks"), "devices").value("write_bytes_per_s");
          }}},
        {"disk.busy_pct",
         {[](Sample& s, double v) { s.devices[0].busyPct = v; },
          [](const QJsonObject& o) {
              return first(member(o, "disks"), "devices").value("busy_pct");
          }}},
        {"net.rx",
         {[](Sample& s, double v) { s.network[0].rxBytesPerS = v; },
          [](const QJsonObject& o) { return first(o, "network").value("rx_bytes_per_s"); }}},
        {"net.tx",
         {[](Sample& s, double v) { s.network[0].txBytesPerS = v; },
          [](const QJsonObject& o) { return first(o, "network").value("tx_bytes_per_s"); }}},
        {"electrical.value",
         {[](Sample& s, double v) { s.electrical[0].value = v; },
          [](const QJsonObject& o) { return first(o, "electrical").value("value"); }}},
    };
    // An unknown name gives a Place with null pointers, which readings() tests before it calls
    // one.
    return places.value(name);
}

// The wire forms, one line each; the sample example shown with line breaks
// for reading is the same text with the breaks and indentation removed.
// clang-format off
const QByteArray kHelloExample =
    R"json({"app_version":"9.0-0 beta","arch":"arm64","cpu_model":"Apple M1","gpus":[{"index":0,"integrated":true,"mem_total_bytes":null,"name":"Apple M1","vendor":"apple"}],"host":"studio-3","interval_ms":1000,"kernel":"23.4.0","logical_cores":8,"memory_total_bytes":17179869184,"os":"macOS Sonoma (14.4)","type":"hello","version":1})json";

// QJsonObject keeps its keys sorted, so members stand in alphabetical order at each level and a
// new one belongs at its sorted place. The pieces are joined with nothing between them, so each
// must bring its own commas.
const QByteArray kSampleExample =
    R"({"batteries":[],"cpu":{"cores":[{"id":0,"mhz":null,"pct":12.5},{"id":1,"mhz":null,"pct":3.1},{"id":2,"mhz":null,"pct":0},{"id":3,"mhz":null,"pct":10},{"id":4,"mhz":null,"pct":2},{"id":5,"mhz":null,"pct":1},{"id":6,"mhz":null,"pct":0.5},{"id":7,"mhz":null,"pct":7.3}],"load_avg":[1.52,1.61,1.7],"temp_c":48.3,"total_pct":4.8},)"
    R"("disks":{"devices":[{"busy_pct":null,"name":"disk0","read_bytes_per_s":20480,"write_bytes_per_s":1536000}],"volumes":[{"available_bytes":378698754048,"device":"/dev/disk3s1s1","fs":"apfs","mount":"/","pct":23.4,"total_bytes":494384795648,"used_bytes":115686041600}]},)"
    R"("electrical":[],"fans":[],"gpus":[{"index":0,"integrated":true,"mem_total_bytes":null,"mem_used_bytes":1073741824,"name":"Apple M1","power_w":null,"temp_c":45,"util_pct":6.2,"vendor":"apple"}],)"
    R"("groups":[],"host":"studio-3","interval_ms":1000,)"
    R"("memory":{"available_bytes":5042292917,"pct":70.6,"swap_total_bytes":2147483648,"swap_used_bytes":612368384,"total_bytes":17179869184,"used_bytes":12137577267},)"
    R"("network":[{"name":"en0","rx_bytes_per_s":5230,"tx_bytes_per_s":812},{"name":"en1","rx_bytes_per_s":null,"tx_bytes_per_s":null}],)"
    R"("power":{"cpu_package_w":null,"on_mains":null,"system_w":null},)"
    R"("seq":42,"system":{"processes":612,"uptime_s":356521},"temperatures":[],"timestamp":"2025-03-14T09:26:53.589Z","top_processes":[],"type":"sample","version":1})";

// clang-format on

} // namespace

// Qt Test finds a test's rows through the slot of the same name with _data added, and runs the
// test once for each row. Rename the two together, or the test runs without its data.
class TestJson : public QObject
{
    Q_OBJECT

private slots:
    void helloExample();
    void helloOfUnknownHost();
    void sampleExample();
    void sampleOfNothing();
    void hardwareMembers();
    void usageMembers();
    void equalRecordsEncodeEqually();
    void readings_data();
    void readings();
    void loadAverages_data();
    void loadAverages();
    void memoryPercent_data();
    void memoryPercent();
    void volumePercent_data();
    void volumePercent();
    void byteCounts_data();
    void byteCounts();
    void vendor_data();
    void vendor();
    void timestamp_data();
    void timestamp();
    void textIsEscapedOnOneLine();
};

// Groups and processes: every member there, shares to one decimal, rates
// whole, and what a group's controllers or a process's record do not give
// as null; names as given (the writer escapes them).
void TestJson::usageMembers()
{
    Sample sample;
    examples::addUsage(sample);
    const QJsonObject message = json::toJson(sample, QStringLiteral("h"), 1000);
    // Only this array is written out, with Qt's own compact writer, so the test does not depend on
    // the rest of the message.
    QCOMPARE(
        QJsonDocument(message.value(QStringLiteral("groups")).toArray())
            .toJson(QJsonDocument::Compact),
        QByteArray(
            R"([{"container_id":"3f2a9c81d04b","cpu_pct":12.5,"kind":"container",)"
            R"("memory_anon_bytes":null,"memory_bytes":null,"memory_file_bytes":null,)"
            R"("memory_max_bytes":null,"name":"machine.slice/libpod-3f2a9c81d04b5e6f.scope",)"
            R"("processes":null,"read_bytes_per_s":null,"runtime":"podman",)"
            R"("write_bytes_per_s":null},)"
            R"({"container_id":null,"cpu_pct":6.4,"kind":"slice","memory_anon_bytes":null,)"
            R"("memory_bytes":192114688,"memory_file_bytes":null,"memory_max_bytes":null,)"
            R"("name":"system.slice","processes":38,"read_bytes_per_s":null,"runtime":null,)"
            R"("write_bytes_per_s":null},)"
            R"({"container_id":null,"cpu_pct":6.3,"kind":"service","memory_anon_bytes":20480000,)"
            R"("memory_bytes":58720256,"memory_file_bytes":36864000,"memory_max_bytes":268435456,)"
            R"("name":"system.slice/nginx.service","processes":5,"read_bytes_per_s":2048,)"
            R"("runtime":null,"write_bytes_per_s":40960},)"
            R"({"container_id":null,"cpu_pct":null,"kind":"slice","memory_anon_bytes":null,)"
            R"("memory_bytes":null,"memory_file_bytes":null,"memory_max_bytes":null,)"
            R"("name":"user.slice","processes":null,"read_bytes_per_s":null,"runtime":null,)"
            R"("write_bytes_per_s":null}])"));
    QCOMPARE(
        QJsonDocument(message.value(QStringLiteral("top_processes")).toArray())
            .toJson(QJsonDocument::Compact),
        QByteArray(
            R"([{"cpu_pct":6.1,"group":"system.slice/nginx.service","memory_bytes":12582912,)"
            R"("name":"nginx","pid":812,"user":"www-data"},)"
            R"({"cpu_pct":0.1,"group":null,"memory_bytes":1048576,"name":"evil\u001b[2J",)"
            R"("pid":4242,"user":"1001"},)"
            R"({"cpu_pct":null,"group":"init.scope","memory_bytes":536870912,"name":"systemd",)"
            R"("pid":1,"user":"root"}])"));
}

void TestJson::helloExample()
{
    const QByteArray text =
        json::encode(json::toJson(examples::host(), QStringLiteral("9.0-0 beta"), 1000));
    // Comparing the whole text makes an added, renamed or dropped member fail here, even one that
    // no other test looks at.
    QCOMPARE(text, kHelloExample);
}

void TestJson::helloOfUnknownHost()
{
    // Texts that are not set stay empty strings and the core count is 0, but a memory total that
    // is not set becomes null. A total that is set to 0 is written as 0, which byteCounts()
    // checks.
    const QByteArray text = json::encode(json::toJson(HostInfo{}, QString(), 250));
    QCOMPARE(text, QByteArray(R"({"app_version":"","arch":"","cpu_model":"","gpus":[],"host":"",)"
                              R"("interval_ms":250,"kernel":"","logical_cores":0,)"
                              R"("memory_total_bytes":null,"os":"","type":"hello","version":1})"));
}

void TestJson::sampleExample()
{
    // Must come before the sample is built, because the record holds local time: hour 10 in a zone
    // one hour ahead goes out as 09:26 UTC. Without it the check of the hour would depend on the
    // machine's own zone.
    examples::ScopedTimeZone tz(examples::kOneHourAhead);
    const Sample sample = examples::sample();
    QCOMPARE(sample.timestamp.time().hour(), 10); // held as local time
    QCOMPARE(json::encode(json::toJson(sample, QStringLiteral("studio-3"), 1000)), kSampleExample);
}

void TestJson::sampleOfNothing()
{
    // Members do not vanish when nothing was read: lists come out as [], readings as null, the
    // invalid time as an empty string and seq as 0.
    const QByteArray text = json::encode(json::toJson(Sample{}, QStringLiteral("h"), 500));
    QCOMPARE(
        text,
        QByteArray(
            R"({"batteries":[],"cpu":{"cores":[],"load_avg":null,"temp_c":null,"total_pct":null},)"
            R"("disks":{"devices":[],"volumes":[]},"electrical":[],"fans":[],"gpus":[],"groups":[],)"
            R"("host":"h",)"
            R"("interval_ms":500,)"
            R"("memory":{"available_bytes":null,"pct":null,"swap_total_bytes":null,)"
            R"("swap_used_bytes":null,"total_bytes":null,"used_bytes":null},)"
            R"("network":[],"power":{"cpu_package_w":null,"on_mains":null,"system_w":null},)"
            R"("seq":0,"system":{"processes":null,"uptime_s":null},"temperatures":[],)"
            R"("timestamp":"","top_processes":[],"type":"sample","version":1})"));
}

// Fans, batteries, sensors, electrical inputs and power: rounded as the
// other readings (an electrical one to the thousandth), every member there,
// a state, an alarm or a reading not given as null.
void TestJson::hardwareMembers()
{
    Sample sample;
    examples::addHardware(sample);
    const QJsonObject object = json::toJson(sample, QStringLiteral("h"), 1000);
    // Power is an object and the other members asked for are arrays, and QJsonDocument takes each
    // through its own constructor. A missing member would come out as [] and fail the comparison.
    const auto text = [&](const char* member) {
        return QJsonDocument(object.value(QLatin1String(member)).isObject()
                                 ? QJsonDocument(object.value(QLatin1String(member)).toObject())
                                 : QJsonDocument(object.value(QLatin1String(member)).toArray()))
            .toJson(QJsonDocument::Compact);
    };
    // The second fan has an alarm but no speed: the two are independent, so a missing reading does
    // not hide the alarm.
    QCOMPARE(
        text("fans"),
        QByteArray(
            R"([{"alarm":false,"max_rpm":5200,"min_rpm":300,"name":"thinkpad fan1","rpm":2900},)"
            R"({"alarm":true,"max_rpm":null,"min_rpm":null,"name":"nct6798 fan2","rpm":null}])"));
    QCOMPARE(
        text("batteries"),
        QByteArray(
            R"([{"charge_pct":81.3,"cycles":212,"health_pct":87.7,"name":"BAT0",)"
            R"("power_w":8.1,"state":"discharging","time_to_empty_s":18000,"time_to_full_s":null},)"
            R"({"charge_pct":null,"cycles":null,"health_pct":null,"name":"BAT1",)"
            R"("power_w":null,"state":"not_charging","time_to_empty_s":null,"time_to_full_s":null}])"));
    QCOMPARE(text("temperatures"),
             QByteArray(R"([{"alarm":null,"name":"k10temp Tctl","temp_c":61.5},)"
                        R"({"alarm":true,"name":"nvme Composite","temp_c":38.9},)"
                        R"({"alarm":false,"name":"nvme Composite 2","temp_c":null}])"));
    // Four kinds share this list, and a name may occur under more than one of them: ina3221 CH1 is
    // both a voltage and a current. Name and kind together tell such entries apart.
    QCOMPARE(text("electrical"),
             QByteArray(R"([{"alarm":false,"kind":"voltage","name":"nct6798 Vcore","value":1.184},)"
                        R"({"alarm":true,"kind":"voltage","name":"nct6798 +12V","value":11.9},)"
                        R"({"alarm":null,"kind":"voltage","name":"nct6798 Vbat","value":null},)"
                        R"({"alarm":null,"kind":"voltage","name":"ina3221 CH1","value":5.02},)"
                        R"({"alarm":false,"kind":"current","name":"ina3221 CH1","value":0.457},)"
                        R"({"alarm":null,"kind":"power","name":"amdgpu PPT","value":35.25},)"
                        R"({"alarm":null,"kind":"energy","name":"amdgpu energy1",)"
                        R"("value":123456.789}])"));
    QCOMPARE(text("power"),
             QByteArray(R"({"cpu_package_w":12.3,"on_mains":false,"system_w":null})"));
    // Covers what the first message did not: an unknown state becomes null instead of a name, and
    // on_mains can be true as well as false. The object built above does not follow the record, so
    // toJson() has to run again.
    sample.batteries[0].state = metrics::BatteryState::Unknown;
    sample.power.onMains = true;
    const QJsonObject changed = json::toJson(sample, QStringLiteral("h"), 1000);
    QVERIFY(changed.value(u"batteries").toArray().at(0).toObject().value(u"state").isNull());
    QCOMPARE(changed.value(u"power").toObject().value(u"on_mains"), QJsonValue(true));
}

void TestJson::equalRecordsEncodeEqually()
{
    examples::ScopedTimeZone tz(examples::kOneHourAhead);
    const Sample a = examples::sample();
    const Sample b = examples::sample(); // built apart: equal values, no shared data
    const QByteArray first = json::encode(json::toJson(a, QStringLiteral("x"), 1000));
    QCOMPARE(json::encode(json::toJson(b, QStringLiteral("x"), 1000)), first);
    // Encodes the first record a second time, which shows that making a message leaves nothing
    // behind that changes the next one.
    QCOMPARE(json::encode(json::toJson(a, QStringLiteral("x"), 1000)), first);
}

void TestJson::readings_data()
{
    // Holds a key of the map in placeNamed(); readings() fails on a name that is not there.
    QTest::addColumn<QString>("place");
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("expected");

    // One decimal, halves away from zero, whole values without a fraction.
    QTest::newRow("99.96 -> 100") << "cpu.total_pct" << 99.96 << QByteArray("100");
    QTest::newRow("0.05 -> 0.1") << "cpu.total_pct" << 0.05 << QByteArray("0.1");
    // The sign does not change the rule: -0.05 lies half way between -0.1 and 0 and moves away
    // from zero, where rounding halves upwards would give 0.
    QTest::newRow("-0.05 -> -0.1") << "cpu.temp_c" << -0.05 << QByteArray("-0.1");
    QTest::newRow("12.34 -> 12.3") << "core.pct" << 12.34 << QByteArray("12.3");
    // The double nearest to 12.35 lies slightly below it, so printing its exact value to one
    // decimal would give 12.3. Multiplied by 10 it comes to 123.5 in double arithmetic, which
    // rounds to 124 and so gives 12.4.
    QTest::newRow("12.35 -> 12.4") << "gpu.util_pct" << 12.35 << QByteArray("12.4");
    QTest::newRow("45.0 -> 45") << "gpu.temp_c" << 45.0 << QByteArray("45");
    QTest::newRow("70.6 stays") << "gpu.power_w" << 70.6 << QByteArray("70.6");
    QTest::newRow("0 -> 0") << "disk.busy_pct" << 0.0 << QByteArray("0");

    // Rates and clock speeds as whole numbers.
    QTest::newRow("1536000.5 -> 1536001") << "disk.write" << 1536000.5 << QByteArray("1536001");
    QTest::newRow("0.4 -> 0") << "net.rx" << 0.4 << QByteArray("0");
    QTest::newRow("2.5 -> 3") << "net.tx" << 2.5 << QByteArray("3");
    QTest::newRow("-2.5 -> -3") << "disk.read" << -2.5 << QByteArray("-3");
    QTest::newRow("2399.6 MHz -> 2400") << "core.mhz" << 2399.6 << QByteArray("2400");
    // Converting a double outside the range of qint64 is undefined in C++, so the value has to be
    // held at the limit before it becomes an integer. The next row checks the lower limit.
    QTest::newRow("rate beyond int64 saturates")
        << "net.rx" << 1e30 << QByteArray("9223372036854775807");
    QTest::newRow("rate below int64 saturates")
        << "net.tx" << -1e30 << QByteArray("-9223372036854775808");

    // Electrical readings to the thousandth (millivolts, milliamperes).
    QTest::newRow("1.2345 V -> 1.235") << "electrical.value" << 1.2345 << QByteArray("1.235");
    QTest::newRow("-0.0125 A -> -0.013") << "electrical.value" << -0.0125 << QByteArray("-0.013");
    QTest::newRow("0.0004 -> 0") << "electrical.value" << 0.0004 << QByteArray("0");
    QTest::newRow("12 V -> 12") << "electrical.value" << 12.0 << QByteArray("12");
    // The result needs twelve significant digits; the six that QString::number() gives a double by
    // default would cut it short.
    QTest::newRow("large energy count keeps its thousandths")
        << "electrical.value" << 987654321.1234 << QByteArray("987654321.123");

    // Every optional double of a sample writes a present non-finite value as null.
    const char* const places[] = {"cpu.total_pct",   "cpu.temp_c",    "core.pct",    "core.mhz",
                                  "gpu.util_pct",    "gpu.temp_c",    "gpu.power_w", "disk.read",
                                  "disk.write",      "disk.busy_pct", "net.rx",      "net.tx",
                                  "electrical.value"};
    // Adds three rows for each of the 13 readings, 39 in all. The list repeats the keys of
    // placeNamed() by hand, so a reading added there must be added here to be covered.
    for (const char* place : places) {
        QTest::addRow("%s NaN", place) << place << kNaN << QByteArray("null");
        QTest::addRow("%s +inf", place) << place << kInf << QByteArray("null");
        QTest::addRow("%s -inf", place) << place << -kInf << QByteArray("null");
    }
}

void TestJson::readings()
{
    QFETCH(QString, place);
    QFETCH(double, value);
    QFETCH(QByteArray, expected);

    const Place where = placeNamed(place);
    // Stops on a misspelt place before a null pointer is called.
    QVERIFY(where.set);
    Sample sample = oneOfEach();
    // The reading must be null before it is set, so that a number found below can only come from
    // the value written by set().
    QCOMPARE(valueText(where.get(json::toJson(sample, QString(), 1000))), QByteArray("null"));
    where.set(sample, value);
    QCOMPARE(valueText(where.get(json::toJson(sample, QString(), 1000))), expected);
}

void TestJson::loadAverages_data()
{
    QTest::addColumn<double>("one");
    QTest::addColumn<double>("five");
    QTest::addColumn<double>("fifteen");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("two decimals") << 1.524 << 1.6069 << 1.7 << QByteArray("[1.52,1.61,1.7]");
    // 0.125 is exact in binary and so a true half at two decimals: it goes to 0.13. 1.995 rounds
    // up to 2 and loses its fraction altogether.
    QTest::newRow("half away from zero") << 0.125 << 1.995 << 3.0 << QByteArray("[0.13,2,3]");
    QTest::newRow("zero") << 0.0 << 0.0 << 0.0 << QByteArray("[0,0,0]");
    // Present averages are written as they come; the text stays valid JSON.
    QTest::newRow("not finite") << kNaN << kInf << 2.0 << QByteArray("[null,null,2]");
}

void TestJson::loadAverages()
{
    QFETCH(double, one);
    QFETCH(double, five);
    QFETCH(double, fifteen);
    QFETCH(QByteArray, expected);

    Sample sample;
    // The three averages are set together as one optional. Unset, the whole member is null, as
    // sampleOfNothing() shows; set, the array keeps its three places and a value that is not
    // finite becomes null in its own.
    sample.cpu.loadAvg = LoadAverages{one, five, fifteen};
    const QJsonObject cpu = member(json::toJson(sample, QString(), 1000), "cpu");
    QCOMPARE(valueText(cpu.value("load_avg")), expected);
}

void TestJson::memoryPercent_data()
{
    using OptBytes = std::optional<quint64>;
    QTest::addColumn<OptBytes>("used");
    QTest::addColumn<OptBytes>("total");
    QTest::addColumn<QByteArray>("expected");

    // The share is 70.649998 percent, just under the half at 70.65, so it goes down to 70.6.
    QTest::newRow("both") << OptBytes(12137577267ull) << OptBytes(17179869184ull)
                          << QByteArray(
                                 R"("pct":70.6,"swap_total_bytes":null,"swap_used_bytes":null,)"
                                 R"("total_bytes":17179869184,"used_bytes":12137577267})");
    // With nothing to divide by the percentage is null, but the total was read and is written as
    // the 0 it is.
    QTest::newRow("total zero") << OptBytes(5) << OptBytes(0)
                                << QByteArray(
                                       R"("pct":null,"swap_total_bytes":null,)"
                                       R"("swap_used_bytes":null,"total_bytes":0,"used_bytes":5})");
    QTest::newRow("used missing")
        << OptBytes() << OptBytes(1024)
        << QByteArray(R"("pct":null,"swap_total_bytes":null,)"
                      R"("swap_used_bytes":null,"total_bytes":1024,"used_bytes":null})");
    QTest::newRow("total missing")
        << OptBytes(1024) << OptBytes()
        << QByteArray(R"("pct":null,"swap_total_bytes":null,)"
                      R"("swap_used_bytes":null,"total_bytes":null,"used_bytes":1024})");
    // 3 of 2 bytes is written as 150: the share is not capped at 100, so inconsistent readings
    // stay visible.
    QTest::newRow("used above total")
        << OptBytes(3) << OptBytes(2)
        << QByteArray(R"("pct":150,"swap_total_bytes":null,)"
                      R"("swap_used_bytes":null,"total_bytes":2,"used_bytes":3})");
}

void TestJson::memoryPercent()
{
    QFETCH(std::optional<quint64>, used);
    QFETCH(std::optional<quint64>, total);
    QFETCH(QByteArray, expected);

    Sample sample;
    sample.memory.usedBytes = used;
    sample.memory.totalBytes = total;
    // The percentage comes from used and total alone. A fixed 7 here gives the output the same
    // first member in each row.
    sample.memory.availableBytes = 7;
    const QJsonObject memory = member(json::toJson(sample, QString(), 1000), "memory");
    // The rows start at "pct" because available_bytes sorts before it, so that member and the
    // opening brace are put in front here.
    QCOMPARE(json::encode(memory), QByteArray(R"({"available_bytes":7,)") + expected);
}

void TestJson::volumePercent_data()
{
    QTest::addColumn<quint64>("used");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<QByteArray>("expected");

    // 1 / 3 is 33.333... percent, written to one decimal as 33.3.
    QTest::newRow("a third") << quint64(1) << quint64(3)
                             << QByteArray(R"("pct":33.3,"total_bytes":3,"used_bytes":1})");
    QTest::newRow("full") << quint64(4096) << quint64(4096)
                          << QByteArray(R"("pct":100,"total_bytes":4096,"used_bytes":4096})");
    // A volume of size zero has no percentage, as with memory, instead of the NaN that 0 / 0 would
    // give.
    QTest::newRow("size zero") << quint64(0) << quint64(0)
                               << QByteArray(R"("pct":null,"total_bytes":0,"used_bytes":0})");
}

void TestJson::volumePercent()
{
    QFETCH(quint64, used);
    QFETCH(quint64, total);
    QFETCH(QByteArray, expected);

    Sample sample;
    VolumeSample volume;
    volume.mount = QStringLiteral("/data");
    volume.device = QStringLiteral("/dev/sdb1");
    volume.fs = QStringLiteral("ext4");
    volume.usedBytes = used;
    volume.totalBytes = total;
    sample.volumes.append(volume);
    const QJsonObject disks = member(json::toJson(sample, QString(), 1000), "disks");
    // The available bytes are not set and so come out as null. The row's text ends with the brace
    // that closes the volume; the ]} added here closes the list and the disks object.
    QCOMPARE(
        json::encode(disks),
        QByteArray(
            R"({"devices":[],"volumes":[{"available_bytes":null,"device":"/dev/sdb1","fs":"ext4","mount":"/data",)") +
            expected + "]}");
}

void TestJson::byteCounts_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QByteArray>("expected");

    // Above 2^53 a double would lose the last digit.
    QTest::newRow("2^53 + 1") << quint64(9007199254740993ull) << QByteArray("9007199254740993");
    QTest::newRow("int64 max") << quint64(9223372036854775807ull)
                               << QByteArray("9223372036854775807");
    // Never wrapped into a negative count.
    QTest::newRow("above int64 saturates")
        << quint64(18446744073709551615ull) << QByteArray("9223372036854775807");
    // A count of 0 that is present stays 0; null is kept for counts that were not read.
    QTest::newRow("zero") << quint64(0) << QByteArray("0");
}

void TestJson::byteCounts()
{
    QFETCH(quint64, bytes);
    QFETCH(QByteArray, expected);

    // The same count goes into nine members of the sample and two of the hello, as each could lose
    // digits on its own: passed through a double, 9007199254740993 would become 9007199254740992.
    Sample sample;
    sample.seq = bytes;
    sample.memory.totalBytes = bytes;
    sample.memory.swapUsedBytes = bytes;
    sample.system.uptimeS = bytes;
    sample.system.processes = bytes;
    GpuSample gpu;
    gpu.memTotalBytes = bytes;
    gpu.memUsedBytes = bytes;
    sample.gpus.append(gpu);
    VolumeSample volume;
    volume.totalBytes = bytes;
    volume.usedBytes = bytes;
    sample.volumes.append(volume);

    const QJsonObject o = json::toJson(sample, QString(), 1000);
    QCOMPARE(valueText(o.value("seq")), expected);
    QCOMPARE(valueText(member(o, "memory").value("total_bytes")), expected);
    QCOMPARE(valueText(member(o, "memory").value("swap_used_bytes")), expected);
    QCOMPARE(valueText(member(o, "system").value("uptime_s")), expected);
    QCOMPARE(valueText(member(o, "system").value("processes")), expected);
    QCOMPARE(valueText(first(o, "gpus").value("mem_total_bytes")), expected);
    QCOMPARE(valueText(first(o, "gpus").value("mem_used_bytes")), expected);
    const QJsonObject volumeObject = first(member(o, "disks"), "volumes");
    QCOMPARE(valueText(volumeObject.value("total_bytes")), expected);
    QCOMPARE(valueText(volumeObject.value("used_bytes")), expected);

    HostInfo info;
    info.memoryTotalBytes = bytes;
    // The GPU record that went into the sample is used again, but the hello gives just its memory
    // total, so memory in use is not looked for there.
    info.gpus.append(gpu);
    const QJsonObject hello = json::toJson(info, QString(), 1000);
    QCOMPARE(valueText(hello.value("memory_total_bytes")), expected);
    QCOMPARE(valueText(first(hello, "gpus").value("mem_total_bytes")), expected);
}

void TestJson::vendor_data()
{
    // The vendor is given as a number so that rows can hold values outside the enum, such as 5 or
    // -1, which must come out as "unknown". The rows also tie 1 to 4 to their names, so reordering
    // the enum fails here.
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("name");

    QTest::newRow("0") << 0 << "unknown";
    QTest::newRow("1") << 1 << "nvidia";
    QTest::newRow("2") << 2 << "amd";
    QTest::newRow("3") << 3 << "intel";
    QTest::newRow("4") << 4 << "apple";
    QTest::newRow("5") << 5 << "unknown";
    QTest::newRow("-1") << -1 << "unknown";
    QTest::newRow("int min") << std::numeric_limits<int>::min() << "unknown";
}

void TestJson::vendor()
{
    QFETCH(int, stored);
    QFETCH(QString, name);

    const auto vendor = static_cast<GpuVendor>(stored);
    QCOMPARE(gpuVendorName(vendor), name);

    GpuSample gpu;
    gpu.vendor = vendor;
    HostInfo info;
    info.gpus.append(gpu);
    Sample sample;
    sample.gpus.append(gpu);
    // Both messages are checked besides gpuVendorName() itself, since each writes the vendor in
    // its own GPU entry.
    QCOMPARE(first(json::toJson(info, QString(), 1000), "gpus").value("vendor").toString(), name);
    QCOMPARE(first(json::toJson(sample, QString(), 1000), "gpus").value("vendor").toString(), name);
}

void TestJson::timestamp_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("expected");

    const QDate day(2025, 3, 14);
    const QTime time(9, 26, 53, 589);
    // An invalid time gives an empty string, not null, unlike a missing reading.
    QTest::newRow("invalid") << QDateTime() << "";
    QTest::newRow("utc") << QDateTime(day, time, QTimeZone::utc()) << "2025-03-14T09:26:53.589Z";
    // The zone is 5 hours 30 minutes ahead: 14:56:53.589 less 5:30 is 09:26:53.589, the same
    // moment as in the row above.
    QTest::newRow("offset") << QDateTime(day, QTime(14, 56, 53, 589), QTimeZone(5 * 3600 + 1800))
                            << "2025-03-14T09:26:53.589Z";
    // 00:30 in a zone one hour ahead is 23:30 UTC on the day before, so the date and even the year
    // must change with the hour.
    QTest::newRow("day before in utc")
        << QDateTime(QDate(2025, 1, 1), QTime(0, 30), QTimeZone(3600))
        << "2024-12-31T23:30:00.000Z";
    // The milliseconds are written even when they are zero, so valid timestamps here share one
    // form and length.
    QTest::newRow("whole second keeps millis")
        << QDateTime(day, QTime(9, 0), QTimeZone::utc()) << "2025-03-14T09:00:00.000Z";
}

void TestJson::timestamp()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, expected);

    Sample sample;
    sample.timestamp = time;
    QCOMPARE(json::toJson(sample, QString(), 1000).value("timestamp").toString(), expected);
}

void TestJson::textIsEscapedOnOneLine()
{
    HostInfo info;
    // Mixes what needs escaping (quotes, a line break, a backslash) with what must pass unchanged:
    // a two-byte UTF-8 letter, and %1, which QString::arg() would replace if the message were put
    // together with it. The escape \xa9 ends before the s because s is not a hex digit.
    info.host = QString::fromUtf8("r\xc3\xa9seau \"7\"\n\\%1");
    const QByteArray text = json::encode(json::toJson(info, QString(), 1000));
    // A raw line break would split the message in two for a reader that takes one message per
    // line.
    QVERIFY(!text.contains('\n'));
    const QByteArray expected = "\"host\":\"r\xc3\xa9seau \\\"7\\\"\\n\\\\%1\"";
    QVERIFY2(text.contains(expected), text.constData());
    QJsonParseError error;
    // Reads the text back with Qt's parser: the escapes must also give the original name again,
    // which comparing bytes alone does not show.
    const QJsonDocument back = QJsonDocument::fromJson(text, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(back.object().value("host").toString(), info.host);
}

// No application object is made, as the tests build and compare text without an event loop.
QTEST_APPLESS_MAIN(TestJson)
#include "tst_json.moc"
