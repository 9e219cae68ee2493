#include "examplerecords.h"
#include "jsonreference.h"
#include "metrics/json.h"
#include "oddnames.h"

#include <QtTest>

#include <limits>

using namespace metrics;

namespace {

// What Qt's builder and encoder make of the record: the bytes to match.
QByteArray qtBytes(const HostInfo& info, const QString& appVersion, int intervalMs)
{
    return json::encode(json::toJson(info, appVersion, intervalMs));
}

GpuSample gpu(int index, GpuVendor vendor, bool integrated, std::optional<quint64> memTotal)
{
    GpuSample gpu;
    gpu.index = index;
    gpu.name = QStringLiteral("card %1").arg(index);
    gpu.vendor = vendor;
    gpu.integrated = integrated;
    gpu.memTotalBytes = memTotal;
    return gpu;
}

} // namespace

// The hello is written straight from the host's record; it must be byte for
// byte what building the object and encoding it gives.
class TestHelloMessage : public QObject
{
    Q_OBJECT

private slots:
    void examples();
    void counts_data();
    void counts();
    void names_data();
    void names();
};

void TestHelloMessage::examples()
{
    // The example host carries its first GPU query's readings, which the
    // hello leaves out.
    QCOMPARE(json::encodeHello(examples::host(), QStringLiteral("9.0-0 beta"), 1000),
             qtBytes(examples::host(), QStringLiteral("9.0-0 beta"), 1000));
    QCOMPARE(json::encodeHello(HostInfo{}, QString(), 250), qtBytes(HostInfo{}, QString(), 250));

    // Several GPUs, of every vendor and one out of range, with and without memory.
    HostInfo info = examples::host();
    info.gpus = {gpu(0, GpuVendor::Intel, true, std::nullopt),
                 gpu(1, GpuVendor::Nvidia, false, 85899345920ull), gpu(2, GpuVendor::Amd, false, 0),
                 gpu(3, GpuVendor::Unknown, false, 1),
                 gpu(-1, static_cast<GpuVendor>(17), true, std::nullopt)};
    QCOMPARE(json::encodeHello(info, QStringLiteral("1"), 2000),
             qtBytes(info, QStringLiteral("1"), 2000));
}

void TestHelloMessage::counts_data()
{
    QTest::addColumn<quint64>("count");
    QTest::addColumn<int>("number");
    QTest::newRow("0") << quint64(0) << 0;
    QTest::newRow("1") << quint64(1) << 1;
    QTest::newRow("-1") << quint64(7) << -1;
    QTest::newRow("2^53 + 1") << (quint64(1) << 53) + 1 << 100000;
    QTest::newRow("largest qint64")
        << quint64(std::numeric_limits<qint64>::max()) << std::numeric_limits<int>::max();
    QTest::newRow("2^63") << (quint64(1) << 63) << std::numeric_limits<int>::min();
    QTest::newRow("largest quint64") << std::numeric_limits<quint64>::max() << 4096;
}

void TestHelloMessage::counts()
{
    QFETCH(quint64, count);
    QFETCH(int, number);
    HostInfo info = examples::host();
    info.memoryTotalBytes = count;
    info.logicalCores = number;
    info.gpus = {gpu(number, GpuVendor::Apple, true, count)};
    QCOMPARE(json::encodeHello(info, QStringLiteral("9"), number),
             qtBytes(info, QStringLiteral("9"), number));
}

void TestHelloMessage::names_data()
{
    examples::addOddNameRows();
}

void TestHelloMessage::names()
{
    QFETCH(QString, name);
    HostInfo info;
    info.host = name;
    info.os = name;
    info.kernel = name;
    info.arch = name;
    info.cpuModel = name;
    GpuSample card = gpu(0, GpuVendor::Amd, false, 1024);
    card.name = name;
    info.gpus.append(card);
    QCOMPARE(json::encodeHello(info, name, 1000), qtBytes(info, name, 1000));
    // The name beside the example's plain members.
    HostInfo host = examples::host();
    host.host = name;
    QCOMPARE(json::encodeHello(host, QStringLiteral("9"), 1000),
             qtBytes(host, QStringLiteral("9"), 1000));
}

QTEST_GUILESS_MAIN(TestHelloMessage)
#include "tst_hellomessage.moc"
