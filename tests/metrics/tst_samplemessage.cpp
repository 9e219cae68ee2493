/*
 * Encodes the same record along two paths, json::encodeSample on one side and json::toJson
 * followed by json::encode on the other, and requires identical bytes. The expected side is
 * computed at run time, so these comparisons prove that the paths agree, and a change of format
 * has to reach both. Small builders spread one value or string over many fields, and Qt Test calls
 * each _data slot first to supply the rows for its namesake. One slot instead drives JsonWriter
 * directly against literal bytes.
 */
#include "examplerecords.h"
#include "jsonreference.h"
#include "metrics/json.h"
#include "metrics/jsonwriter.h"
#include "oddnames.h"

#include <QTimeZone>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace metrics;

namespace {

// NaN never equals itself, but it can serve as a row because the tests compare encoded bytes, not
// doubles.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// What Qt's builder and encoder make of the record: the bytes to match.
QByteArray qtBytes(const Sample& sample, const QString& host = QStringLiteral("h"),
                   int intervalMs = 1000)
{
    // Host and interval end up in the comparison, so callers must give encodeSample the same two
    // values; the defaults match the "h" and 1000 used below.
    return json::encode(json::toJson(sample, host, intervalMs));
}

// A sample that carries the value in every place that holds a double: the
// one-decimal readings, the load averages, the rounded rates and clocks.
Sample everywhere(double value)
{
    Sample sample;
    sample.cpu.totalPct = value;
    sample.cpu.tempC = value;
    // The derived values widen each row: 0.1 also tests -0.1 and 0.30000000000000004, and the
    // largest double times three overflows to infinity.
    sample.cpu.loadAvg = LoadAverages{value, -value, value * 3};
    sample.cpu.cores.append({0, value, value});
    GpuSample gpu;
    gpu.utilPct = value;
    gpu.tempC = value;
    gpu.powerW = value;
    sample.gpus.append(gpu);
    sample.devices.append({QStringLiteral("sda"), value, -value, value});
    // Dividing by seven gives most rows a long fraction, such as 142.857... from 1000.
    sample.network.append({QStringLiteral("eth0"), value, value / 7});
    return sample;
}

Sample named(const QString& name)
{
    Sample sample;
    sample.devices.append({name, 1.0, 2.0, 3.0});
    sample.network.append({name, 1.0, 2.0});
    // All three strings carry the name while the numbers stay fixed, so rows differ only in their
    // text.
    sample.volumes.append({name, name, name, 100, 50});
    GpuSample gpu;
    gpu.name = name;
    sample.gpus.append(gpu);
    return sample;
}

} // namespace

// The message of every sample is written straight from the record; it must
// be byte for byte what building the object and encoding it gives.
class TestSampleMessage : public QObject
{
    Q_OBJECT

private slots:
    void hugeUnsignedCountsStayPositive()
    {
        QByteArray out;
        {
            // The inner scope destroys the writer before out is read, so the comparison sees its
            // finished output.
            metrics::json::JsonWriter writer(out);
            writer.beginArray();
            // Values above the qint64 maximum are expected to clamp to 9223372036854775807; a
            // plain cast would turn this one into -1.
            writer.integer(std::optional<quint64>(std::numeric_limits<quint64>::max()));
            // 2^63 is the first value past the limit, so it checks the boundary itself.
            writer.integer(std::optional<quint64>(quint64(1) << 63));
            writer.integer(std::optional<quint64>(42));
            writer.integer(std::optional<qint64>(-7));
            // An empty optional must still take its place in the array, as null.
            writer.integer(std::optional<quint64>());
            writer.endArray();
        }
        QCOMPARE(out, QByteArray("[9223372036854775807,9223372036854775807,42,-7,null]"));
    }
    void examples();
    void numbers_data();
    void numbers();
    void counts_data();
    void counts();
    void names_data();
    void names();
};

void TestSampleMessage::examples()
{
    // Declared first, so it outlives every record here and is destroyed last, even when a failing
    // QCOMPARE returns early.
    examples::ScopedTimeZone tz(examples::kOneHourAhead);
    const Sample sample = examples::sample();
    QCOMPARE(json::encodeSample(sample, QStringLiteral("studio-3"), 1000),
             qtBytes(sample, QStringLiteral("studio-3")));
    // An interval other than the usual 1000 shows that the argument is really used.
    QCOMPARE(json::encodeSample(Sample{}, QStringLiteral("h"), 500),
             json::encode(json::toJson(Sample{}, QStringLiteral("h"), 500)));
    // Far future and far past time stamps, and none.
    Sample dated;
    // A five-digit year with a non-zero millisecond part.
    dated.timestamp = QDateTime(QDate(12345, 1, 2), QTime(3, 4, 5, 6), QTimeZone::utc());
    QCOMPARE(json::encodeSample(dated, QStringLiteral("h"), 1000), qtBytes(dated));
    dated.timestamp = QDateTime(QDate(-44, 3, 15), QTime(12, 0), QTimeZone::utc());
    QCOMPARE(json::encodeSample(dated, QStringLiteral("h"), 1000), qtBytes(dated));
    // With fans, batteries, sensors and power.
    Sample laptop = examples::sample();
    // Changes the record in place, which is why each variant starts from a new examples::sample().
    examples::addHardware(laptop);
    QCOMPARE(json::encodeSample(laptop, QStringLiteral("studio-3"), 1000),
             qtBytes(laptop, QStringLiteral("studio-3")));
    // With the groups and the busiest processes.
    Sample busy = examples::sample();
    examples::addUsage(busy);
    QCOMPARE(json::encodeSample(busy, QStringLiteral("studio-3"), 1000),
             qtBytes(busy, QStringLiteral("studio-3")));
}

void TestSampleMessage::numbers_data()
{
    QTest::addColumn<double>("value");
    // Many rows sit in pairs around a change in the output: to one decimal, 9999.94 gives 9999.9
    // but 9999.96 carries over to 10000. Others surround 2^53, beyond which doubles skip integers,
    // and 2^63, just past the qint64 range.
    const struct
    {
        const char* name;
        double value;
    } rows[] = {
        {"0", 0.0},
        {"-0", -0.0},
        {"tiny negative rounds to -0", -0.04},
        {"0.05", 0.05},
        {"0.1", 0.1},
        {"0.15", 0.15},
        {"2.675", 2.675},
        {"12.5", 12.5},
        {"99.96", 99.96},
        {"100", 100.0},
        {"1000", 1000.0},
        {"1234.55", 1234.55},
        {"9999.94", 9999.94},
        {"9999.96", 9999.96},
        {"10000", 10000.0},
        {"99999.95", 99999.95},
        {"1e5", 1e5},
        {"123456.7", 123456.7},
        {"1e15", 1e15},
        {"1e16", 1e16},
        {"1e21", 1e21},
        {"1e-7", 1e-7},
        {"0.001", 0.001},
        {"0.005", 0.005},
        {"123456789012345678", 123456789012345678.0},
        {"2^53 - 1", 9007199254740991.0},
        {"2^53", 9007199254740992.0},
        {"-2^53", -9007199254740992.0},
        {"2^53 + 2", 9007199254740994.0},
        {"2^53 + 0.5 below", 4503599627370495.5},
        {"2^63", 9223372036854775808.0},
        {"-2^63", -9223372036854775808.0},
        {"-1e19", -1e19},
        {"1e300", 1e300},
        {"largest", std::numeric_limits<double>::max()},
        {"smallest subnormal", std::numeric_limits<double>::denorm_min()},
        {"NaN", kNaN},
        {"infinity", kInf},
        {"-infinity", -kInf},
    };
    for (const auto& row : rows)
        QTest::newRow(row.name) << row.value;
}

void TestSampleMessage::numbers()
{
    QFETCH(double, value);
    const Sample sample = everywhere(value);
    QCOMPARE(json::encodeSample(sample, QStringLiteral("h"), 1000), qtBytes(sample));
}

void TestSampleMessage::counts_data()
{
    QTest::addColumn<quint64>("count");
    QTest::newRow("0") << quint64(0);
    QTest::newRow("1") << quint64(1);
    // 9007199254740993 has no exact double, so a detour through double would show as a changed
    // last digit.
    QTest::newRow("2^53 + 1") << (quint64(1) << 53) + 1;
    QTest::newRow("largest qint64") << quint64(std::numeric_limits<qint64>::max());
    QTest::newRow("2^63") << (quint64(1) << 63);
    QTest::newRow("largest quint64") << std::numeric_limits<quint64>::max();
}

void TestSampleMessage::counts()
{
    QFETCH(quint64, count);
    Sample sample;
    sample.seq = count;
    // Only division and subtraction are used, so no row can wrap around; a count of 1 gives 1, 0,
    // 1, 1, 0.
    sample.memory = {count, count / 3, count - count / 3, count, count / 2};
    sample.system = {count, count};
    sample.volumes.append({QStringLiteral("/"), QStringLiteral("/dev/sda1"), QStringLiteral("ext4"),
                           count, count / 3});
    // Null strings, and a last number larger than the one before it except when count is 0.
    sample.volumes.append({QStringLiteral("/x"), QString(), QString(), count / 3, count});
    GpuSample gpu;
    gpu.memTotalBytes = count;
    gpu.memUsedBytes = count / 5;
    sample.gpus.append(gpu);
    // The remainder keeps the value within int, for example 51615 for the largest quint64, and the
    // empty optional covers a missing reading.
    sample.cpu.cores.append({int(count % 100000), std::nullopt, double(count)});
    const int intervalMs = int(count % 100000);
    QCOMPARE(json::encodeSample(sample, QStringLiteral("h"), intervalMs),
             qtBytes(sample, QStringLiteral("h"), intervalMs));
}

void TestSampleMessage::names_data()
{
    // The shared rows must define a QString column called "name", since names() fetches it by that
    // name and type.
    examples::addOddNameRows();
}

void TestSampleMessage::names()
{
    QFETCH(QString, name);
    const Sample sample = named(name);
    // The name doubles as the host, so the top-level string is tested with the same odd text.
    QCOMPARE(json::encodeSample(sample, name, 1000), qtBytes(sample, name));
}

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSampleMessage)
#include "tst_samplemessage.moc"
