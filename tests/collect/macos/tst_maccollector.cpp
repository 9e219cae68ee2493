// The macOS collector run against recorded Macs.

#include "collect/macos/maccollector.h"
#include "collect/macos/standin/recordedmac.h"
#include "logcapture.h"
#include "optionalprint.h"
#include "recordedmacs.h"

#include <QTest>

using collect::MacCollector;
using collect::darwin::standin::Interface;
using collect::darwin::standin::ProcessorTicks;
using collect::darwin::standin::Properties;
using collect::darwin::standin::RecordedMac;
using collect::darwin::standin::Value;
using metrics::GpuVendor;

// Lets QTest keep these types in data columns and QFETCH take them out again. The declarations
// have to stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(Properties)
Q_DECLARE_METATYPE(std::vector<ProcessorTicks>)

namespace {

// The temperature keys among the keys asked of the SMC, in order.
QList<QByteArray> temperatureKeys(const QList<QByteArray>& asked)
{
    // Keeps repeats as well as order: the Intel test tells the CPU figure's reads from the sensor
    // list's by the same key turning up twice.
    QList<QByteArray> keys;
    for (const QByteArray& key : asked) {
        // The recorded fan and power keys start with F and P, so the first letter is enough to
        // separate them.
        if (key.startsWith('T'))
            keys.append(key);
    }
    return keys;
}

// Reduces the samples to their names in the order given, so comparing the result checks the order
// as well as the choice of disks.
QStringList names(const QList<metrics::DiskSample>& devices)
{
    QStringList list;
    for (const auto& device : devices)
        list.append(device.name);
    return list;
}

// Same for interfaces; the overload is picked by the type of the list.
QStringList names(const QList<metrics::NetSample>& interfaces)
{
    QStringList list;
    for (const auto& interface : interfaces)
        list.append(interface.name);
    return list;
}

// The readings of a host description and a sample that have no value.
QStringList missingReadings(const metrics::HostInfo& host, const metrics::Sample& sample)
{
    // Names are appended in the fixed order of the checks below. oneCallFails compares whole
    // lists, so its rows have to name lost readings in this order too.
    QStringList missing;
    const auto note = [&missing](bool absent, const char* what) {
        if (absent)
            missing.append(QLatin1String(what));
    };
    note(host.cpuModel.isEmpty(), "cpuModel");
    note(host.logicalCores == 0, "logicalCores");
    note(!host.memoryTotalBytes, "hostMemory");
    note(host.gpus.isEmpty(), "hostGpus");
    note(sample.cpu.cores.isEmpty(), "cores");
    // Reported only when there are cores, so losing the core list yields "cores" and not "corePct"
    // as well. One core with a percentage is enough, since the laptop's fourth core has none even
    // when nothing fails.
    note(!sample.cpu.cores.isEmpty() &&
             std::none_of(sample.cpu.cores.begin(), sample.cpu.cores.end(),
                          [](const metrics::CoreSample& core) { return core.pct.has_value(); }),
         "corePct");
    note(!sample.cpu.totalPct, "totalPct");
    note(!sample.cpu.tempC, "cpuTemp");
    note(!sample.cpu.loadAvg, "loadAvg");
    note(!sample.memory.totalBytes, "memTotal");
    note(!sample.memory.usedBytes, "memUsed");
    note(!sample.memory.availableBytes, "memAvailable");
    // Half a swap reading counts as a missing one.
    note(!sample.memory.swapTotalBytes || !sample.memory.swapUsedBytes, "swap");
    note(sample.gpus.isEmpty(), "gpus");
    // The GPU checks look at the first GPU and hold back when there is none, so a lost list is
    // noted once, as "gpus".
    note(!sample.gpus.isEmpty() && !sample.gpus.first().utilPct, "gpuUtil");
    note(!sample.gpus.isEmpty() && !sample.gpus.first().memUsedBytes, "gpuMemUsed");
    note(!sample.gpus.isEmpty() && !sample.gpus.first().tempC, "gpuTemp");
    note(sample.devices.isEmpty(), "devices");
    // The read rate of the first disk stands for the rates here; a lost write rate alone would not
    // be noted.
    note(!sample.devices.isEmpty() && !sample.devices.first().readBytesPerS, "diskRates");
    note(sample.network.isEmpty(), "network");
    note(!sample.network.isEmpty() && !sample.network.first().rxBytesPerS, "netRates");
    note(!sample.system.uptimeS, "uptime");
    note(!sample.system.processes, "processes");
    return missing;
}

// What one run leaves for the checks. The first sample is not kept, because rates and percentages
// need a second one.
struct Run
{
    metrics::HostInfo host;
    metrics::Sample second;
    QStringList log;
};

// Host description and two samples 0.5 s apart of one of the recorded Macs.
Run runTwoSamples(RecordedMac& mac, const QString& machine, const QByteArray& failing)
{
    // The laptop has to live on until advance(), hence the optional. IntelMac is done once its
    // constructor has filled the Mac, so it may end with its statement. Any name other than
    // "laptop" selects the Intel Mac.
    std::optional<recorded::AppleSiliconLaptop> laptop;
    if (machine == QLatin1String("laptop"))
        laptop.emplace(mac);
    else
        recorded::IntelMac intel(mac);
    // Set after recording and before the collector exists, so the sensor search in its constructor
    // meets the failure too.
    if (!failing.isEmpty())
        mac.failingCalls.insert(failing);

    Run run;
    // Has to exist before the collector, which logs its sensor line while being constructed.
    LogCapture log;
    double now = 10.0;
    {
        // The clock is captured by reference, so changing now moves the collector's time. The
        // block ends the collector's life before the caller looks for leaks; what it holds on to
        // until its destruction would otherwise count as unreleased.
        MacCollector collector([&now] { return now; });
        run.host = collector.hostInfo();
        collector.collect();
        if (laptop)
            laptop->advance();
        // Matches the 0.5 s of counters that advance() stands for. The Intel Mac's counters stay
        // put.
        now += 0.5;
        run.second = collector.collect();
    }
    run.log = log.messages();
    return run;
}

} // namespace

// QTest runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot it is named after. The tests share no members: each builds its own RecordedMac and
// collector, so they can run in any order. They end the collector before VERIFY_CLEAN where a leak
// check follows.
class TestMacCollector : public QObject
{
    Q_OBJECT

private slots:
    void appleSiliconHostInfo();
    void appleSiliconFirstSample();
    void appleSiliconSecondSample();
    void countersComeAndGo();
    void intelMac();
    void everyCallFails();
    void oneCallFails_data();
    void oneCallFails();
    void cpuTicks_data();
    void cpuTicks();
    void gpuProperties_data();
    void gpuProperties();
    void appleGpuOfAnUnknownChip();
    void diskProperties_data();
    void diskProperties();
    void interfaceList_data();
    void interfaceList();
    void nodeFamiliesForAScrape();
};

// Checks the host description and that a sample taken afterwards does not go on numbering GPUs
// where it left off.
void TestMacCollector::appleSiliconHostInfo()
{
    RecordedMac mac;
    recorded::AppleSiliconLaptop laptop(mac);
    {
        // The inner block destroys the collector before the leak check below.
        MacCollector collector;
        const metrics::HostInfo host = collector.hostInfo();
        QCOMPARE(host.cpuModel, QStringLiteral("Apple M2"));
        QCOMPARE(host.logicalCores, 4);
        QCOMPARE(host.memoryTotalBytes, std::optional<quint64>(17179869184ULL));
        QCOMPARE(host.gpus.size(), 1);
        QCOMPARE(host.gpus[0].index, 0);
        // Put together from the brand string and " GPU", as the registry gives this GPU no
        // "model".
        QCOMPARE(host.gpus[0].name, QStringLiteral("Apple M2 GPU"));
        QCOMPARE(host.gpus[0].vendor, GpuVendor::Apple);
        QVERIFY(host.gpus[0].integrated);

        // The scratch sample of the host description starts its own count.
        const metrics::Sample sample = collector.collect();
        QCOMPARE(sample.gpus.size(), 1);
        QCOMPARE(sample.gpus[0].index, 0);
    }
    // Guards the next check: if nothing had been handed out, an empty list of leaks would prove
    // nothing.
    QVERIFY(mac.handedOut() > 0);
    VERIFY_CLEAN(mac);
}

// A first sample has nothing to compare with, so percentages and rates must be missing and not 0,
// while absolute readings are already there.
void TestMacCollector::appleSiliconFirstSample()
{
    RecordedMac mac;
    recorded::AppleSiliconLaptop laptop(mac);
    LogCapture log;
    {
        MacCollector collector;
        // Checked before collect(), so the line has to come from the constructor. Of the seven
        // recorded services four count; the die, NAND and look-alike power sensors do not.
        QCOMPARE(log.messages(),
                 QStringList{"Temperature sensors: 2 CPU (HID), 2 GPU (HID), SMC not used"});
        const metrics::Sample sample = collector.collect();

        const metrics::CpuSample& cpu = sample.cpu;
        QCOMPARE(cpu.cores.size(), 4);
        for (int i = 0; i < cpu.cores.size(); ++i) {
            // Ids follow the position in the tick list.
            QCOMPARE(cpu.cores[i].id, i);
            QCOMPARE(cpu.cores[i].pct, std::nullopt);
            QCOMPARE(cpu.cores[i].mhz, std::nullopt);
        }
        QCOMPARE(cpu.totalPct, std::nullopt);
        // The hottest "ACC MTR" sensor; the die sensor and the power sensor are not read.
        QCOMPARE(cpu.tempC, std::optional<double>(48.25));
        QVERIFY(cpu.loadAvg);
        QCOMPARE(*cpu.loadAvg, (metrics::LoadAverages{2.25, 1.75, 1.5}));

        QCOMPARE(sample.memory.totalBytes, std::optional<quint64>(17179869184ULL));
        // 880000 pages of 16384 bytes, from the laptop's page counts.
        QCOMPARE(sample.memory.usedBytes, std::optional<quint64>(14417920000ULL));
        // Total less used: 17179869184 - 14417920000.
        QCOMPARE(sample.memory.availableBytes, std::optional<quint64>(2761949184ULL));
        QCOMPARE(sample.memory.swapTotalBytes, std::optional<quint64>(2147483648ULL));
        QCOMPARE(sample.memory.swapUsedBytes, std::optional<quint64>(536870912ULL));

        QCOMPARE(sample.gpus.size(), 1);
        const metrics::GpuSample& gpu = sample.gpus[0];
        QCOMPARE(gpu.name, QStringLiteral("Apple M2 GPU"));
        QCOMPARE(gpu.vendor, GpuVendor::Apple);
        QVERIFY(gpu.integrated);
        QCOMPARE(gpu.utilPct, std::optional<double>(37.0));
        // Stays empty although the GPU's statistics hold an allocated figure, which is not a
        // total.
        QCOMPARE(gpu.memTotalBytes, std::nullopt);
        QCOMPARE(gpu.memUsedBytes, std::optional<quint64>(1288490188ULL));
        // The hotter of two GPU sensors, 41.0 over 39.75. Its name is recorded as bytes ending in
        // NUL, so the name has to be read from data too.
        QCOMPARE(gpu.tempC, std::optional<double>(41.0));
        QCOMPARE(gpu.powerW, std::nullopt);

        QCOMPARE(names(sample.devices), (QStringList{"disk0", "disk4"}));
        for (const auto& device : sample.devices) {
            QCOMPARE(device.readBytesPerS, std::nullopt);
            QCOMPARE(device.writeBytesPerS, std::nullopt);
            QCOMPARE(device.busyPct, std::nullopt);
        }
        // Two of the thirteen recorded interfaces are left.
        QCOMPARE(names(sample.network), (QStringList{"en0", "en7"}));
        for (const auto& interface : sample.network) {
            QCOMPARE(interface.rxBytesPerS, std::nullopt);
            QCOMPARE(interface.txBytesPerS, std::nullopt);
        }

        QCOMPARE(sample.system.uptimeS, std::optional<quint64>(86400));
        QCOMPARE(sample.system.processes, std::optional<quint64>(512));
    }
    // The SMC is asked for fans and power, never for a temperature.
    QVERIFY(temperatureKeys(mac.smcKeysAsked).isEmpty());
    VERIFY_CLEAN(mac);
}

// Takes two samples around advance() and checks first the rates made from differences, then the
// running totals behind them.
void TestMacCollector::appleSiliconSecondSample()
{
    RecordedMac mac;
    recorded::AppleSiliconLaptop laptop(mac);
    double now = 100.0;
    {
        // Reads now through a reference, so the assignment further down is all it takes to let
        // time pass.
        MacCollector collector([&now] { return now; });
        collector.collect();
        laptop.advance();
        // The step of 0.5 s is exact in binary, so the divisions below come out exact as well.
        now = 100.5;
        const metrics::Sample sample = collector.collect();

        QCOMPARE(sample.cpu.cores.size(), 4);
        QCOMPARE(sample.cpu.cores[0].pct, std::optional<double>(25.0));
        QCOMPARE(sample.cpu.cores[1].pct, std::optional<double>(10.0));
        // Nice time counts as busy.
        QCOMPARE(sample.cpu.cores[2].pct, std::optional<double>(50.0));
        // Its ticks did not move.
        QCOMPARE(sample.cpu.cores[3].pct, std::nullopt);
        // From summed ticks: 50 + 10 + 50 busy of 200 + 100 + 100 gives 110 / 400. The plain mean
        // of the three cores would be 28.3.
        QCOMPARE(sample.cpu.totalPct, std::optional<double>(27.5));

        QCOMPARE(names(sample.devices), (QStringList{"disk0", "disk4"}));
        // 5242880 bytes in 0.5 s.
        QCOMPARE(sample.devices[0].readBytesPerS, std::optional<double>(10485760.0));
        QCOMPARE(sample.devices[0].writeBytesPerS, std::optional<double>(2097152.0));
        // The counter did not move between two good readings, which is a rate of 0 and not a
        // missing one.
        QCOMPARE(sample.devices[1].readBytesPerS, std::optional<double>(0.0));
        QCOMPARE(sample.devices[1].writeBytesPerS, std::optional<double>(1024.0));

        QCOMPARE(names(sample.network), (QStringList{"en0", "en7"}));
        // 2,000,000 bytes in 0.5 s.
        QCOMPARE(sample.network[0].rxBytesPerS, std::optional<double>(4000000.0));
        QCOMPARE(sample.network[0].txBytesPerS, std::optional<double>(1000000.0));
        QCOMPARE(sample.network[1].rxBytesPerS, std::optional<double>(0.0));
        // From 10 to 30 bytes in 0.5 s.
        QCOMPARE(sample.network[1].txBytesPerS, std::optional<double>(40.0));

        // The counters themselves, from the same readings: ticks at 100 a
        // second in the four modes the system counts, the drivers' bytes,
        // operations and nanoseconds, the interfaces' bytes.
        QCOMPARE(sample.cpu.cores[2].seconds,
                 (metrics::CpuModeSeconds{2.2, 1.1, 2.2, 5.5, {}, {}, {}, {}}));
        QCOMPARE(sample.devices[0].readBytesTotal, quint64(1000000000 + 5242880));
        QCOMPARE(sample.devices[0].writtenBytesTotal, quint64(500000000 + 1048576));
        // The recorded count is 1005242880 / 4096 = 245420.625. The integer division here drops
        // the fraction, and so must the collector.
        QCOMPARE(sample.devices[0].readsCompletedTotal, quint64((1000000000 + 5242880) / 4096));
        // Nanoseconds to seconds: 2010485760 ns are 2.01048576 s. The product is an int and just
        // fits below 2147483647, so larger recorded counters would need a wider type here.
        QCOMPARE(sample.devices[0].readTimeSecondsTotal, (1000000000 + 5242880) * 2 / 1e9);
        QCOMPARE(sample.devices[0].writeTimeSecondsTotal, (500000000 + 1048576) * 3 / 1e9);
        // The recorded statistics give time for reads and for writes but none for the disk as a
        // whole, and no sum is made up from the two.
        QCOMPARE(sample.devices[0].ioTimeSecondsTotal, std::nullopt);
        QCOMPARE(sample.network[0].rxBytesTotal, quint64(1000000000 + 2000000));
        QCOMPARE(sample.network[0].txBytesTotal, quint64(200000000 + 500000));
        QCOMPARE(sample.network[1].txBytesTotal, quint64(30));
    }
    VERIFY_CLEAN(mac);
}

// Follows one collector through six samples in which disks, interfaces and single counters vanish,
// return and run backwards. A rate needs the same counter in the sample just before; each step
// changes a few counters and checks who keeps a rate.
void TestMacCollector::countersComeAndGo()
{
    RecordedMac mac;
    recorded::AppleSiliconLaptop laptop(mac);
    // Kept to give disk4 its class back after it has been cleared.
    const QStringList driverClass{QStringLiteral("IOBlockStorageDriver")};
    // An empty argument leaves the member out of the dictionary, as for a driver that does not
    // report that counter.
    const auto statistics = [](std::optional<double> read, std::optional<double> written) {
        std::vector<std::pair<QString, Value>> members;
        if (read)
            members.emplace_back(QStringLiteral("Bytes (Read)"), Value::number(*read));
        if (written)
            members.emplace_back(QStringLiteral("Bytes (Write)"), Value::number(*written));
        return Value::dictionary(members);
    };
    // en7 stays at 0 and 30, the values advance() left it with, so it serves as the interface on
    // which nothing happens.
    const auto interfaces = [](quint32 en0Flags, quint64 rx, quint64 tx) {
        return QList<Interface>{{"en0", en0Flags, rx, tx}, {"en7", 0x1, 0, 30}};
    };

    double now = 100.0;
    {
        MacCollector collector([&now] { return now; });
        // Two samples first, so that each counter has a rate before anything goes missing.
        collector.collect();
        laptop.advance();
        now += 0.5;
        collector.collect();

        // disk4 goes away, en0 goes down and disk0 stops reporting its writes.
        mac.entry(laptop.disk4).classes.clear();
        // 1048576 more bytes read and no member for writes. setProperty replaces the whole
        // dictionary, so whatever is not given again is gone.
        mac.setProperty(laptop.disk0, QStringLiteral("Statistics"),
                        statistics(1000000000.0 + 5242880 + 1048576, std::nullopt));
        // The counters go on while en0 is down, so its absence is due to the flags.
        mac.setInterfaces(interfaces(0x0, 1002000000 + 1000, 200500000 + 1000));
        now += 0.5;
        metrics::Sample sample = collector.collect();
        QCOMPARE(names(sample.devices), QStringList{"disk0"});
        QCOMPARE(sample.devices[0].readBytesPerS, std::optional<double>(2097152.0));
        // One missing counter costs its own rate, not the disk's entry or the read rate.
        QCOMPARE(sample.devices[0].writeBytesPerS, std::nullopt);
        QCOMPARE(names(sample.network), QStringList{"en7"});

        // All back; en0's received counter was reset meanwhile. What was not
        // reported last time starts again without a rate.
        mac.entry(laptop.disk4).classes = driverClass;
        // Goes on from the 4608 bytes that advance() had set. Even so no rate is expected, because
        // the sample before did not have this disk.
        mac.setProperty(laptop.disk4, QStringLiteral("Statistics"), statistics(20000, 4608 + 1024));
        // Reads are unchanged and written bytes are back, 2048 above the last value seen. The
        // expected results are 0 for reads and none for writes.
        mac.setProperty(laptop.disk0, QStringLiteral("Statistics"),
                        statistics(1000000000.0 + 5242880 + 1048576, 500000000.0 + 1048576 + 2048));
        // Received restarts at 1000, and sent has grown by 250000 since advance().
        mac.setInterfaces(interfaces(0x1, 1000, 200500000 + 250000));
        now += 0.5;
        sample = collector.collect();
        QCOMPARE(names(sample.devices), (QStringList{"disk0", "disk4"}));
        QCOMPARE(sample.devices[0].readBytesPerS, std::optional<double>(0.0));
        QCOMPARE(sample.devices[0].writeBytesPerS, std::nullopt);
        QCOMPARE(sample.devices[1].readBytesPerS, std::nullopt);
        QCOMPARE(sample.devices[1].writeBytesPerS, std::nullopt);
        QCOMPARE(names(sample.network), (QStringList{"en0", "en7"}));
        QCOMPARE(sample.network[0].rxBytesPerS, std::nullopt);
        // Sent never went backwards, but en0 was not in the previous sample, so there is no value
        // to subtract.
        QCOMPARE(sample.network[0].txBytesPerS, std::nullopt);
        QCOMPARE(sample.network[1].txBytesPerS, std::optional<double>(0.0));

        // 4000 bytes more received and 250000 more sent; over 0.5 s these are the 8000 and 500000
        // below.
        mac.setInterfaces(interfaces(0x1, 1000 + 4000, 200500000 + 500000));
        now += 0.5;
        sample = collector.collect();
        // With two readings in a row the write counter has a rate again, 0 because it stood still.
        QCOMPARE(sample.devices[0].writeBytesPerS, std::optional<double>(0.0));
        QCOMPARE(sample.devices[1].readBytesPerS, std::optional<double>(0.0));
        QCOMPARE(sample.network[0].rxBytesPerS, std::optional<double>(8000.0));
        QCOMPARE(sample.network[0].txBytesPerS, std::optional<double>(500000.0));

        // A counter that goes backwards has no rate once, then rates from its new value.
        mac.setInterfaces(interfaces(0x1, 10, 200500000 + 500005));
        // Received falls from 5000 to 10 in this step, while sent grows by 5.
        now += 0.5;
        sample = collector.collect();
        QCOMPARE(sample.network[0].rxBytesPerS, std::nullopt);
        // 5 bytes in 0.5 s. The reset of one counter does not cost the other its rate.
        QCOMPARE(sample.network[0].txBytesPerS, std::optional<double>(10.0));
        // 60 - 10 = 50 bytes in 0.5 s, so the lower value has become the new base.
        mac.setInterfaces(interfaces(0x1, 60, 200500000 + 500005));
        now += 0.5;
        sample = collector.collect();
        QCOMPARE(sample.network[0].rxBytesPerS, std::optional<double>(100.0));
    }
    VERIFY_CLEAN(mac);
}

// Covers the paths the laptop does not take: SMC temperature, two GPUs with properties on their
// parents, and a page count whose difference would be negative.
void TestMacCollector::intelMac()
{
    RecordedMac mac;
    recorded::IntelMac intel(mac);
    LogCapture log;
    {
        MacCollector collector;
        // Without CPU sensors among the HID services the SMC is opened at construction.
        QCOMPARE(log.messages(),
                 QStringList{"Temperature sensors: 0 CPU (HID), 0 GPU (HID), SMC open"});

        const metrics::HostInfo host = collector.hostInfo();
        // The recorded brand string has blanks at both ends, which are gone here.
        QCOMPARE(host.cpuModel, QStringLiteral("Intel(R) Core(TM) i9-9880H CPU @ 2.30GHz"));
        QCOMPARE(host.logicalCores, 2);
        QCOMPARE(host.memoryTotalBytes, std::optional<quint64>(34359738368ULL));
        QCOMPARE(host.gpus.size(), 2);
        // GPUs are numbered in the order they were recorded, the integrated one first.
        QCOMPARE(host.gpus[0].index, 0);
        QCOMPARE(host.gpus[1].index, 1);

        const metrics::Sample sample = collector.collect();
        QCOMPARE(sample.gpus.size(), 2);
        const metrics::GpuSample& intelGpu = sample.gpus[0];
        QCOMPARE(intelGpu.index, 0);
        QCOMPARE(intelGpu.name, QStringLiteral("Intel UHD Graphics 630"));
        QCOMPARE(intelGpu.vendor, GpuVendor::Intel);
        QVERIFY(intelGpu.integrated);
        // 1536 MB in units of 1048576 bytes.
        QCOMPARE(intelGpu.memTotalBytes, std::optional<quint64>(1610612736ULL));
        QCOMPARE(intelGpu.utilPct, std::optional<double>(12.0));
        QCOMPARE(intelGpu.memUsedBytes, std::optional<quint64>(402653184ULL));
        // No HID sensor exists on this Mac, and the SMC's CPU keys must not be passed off as a GPU
        // temperature.
        QCOMPARE(intelGpu.tempC, std::nullopt);

        const metrics::GpuSample& amd = sample.gpus[1];
        QCOMPARE(amd.index, 1);
        // The nearest "model" up the tree, not the bridge's.
        QCOMPARE(amd.name, QStringLiteral("AMD Radeon Pro 5500M"));
        QCOMPARE(amd.vendor, GpuVendor::Amd);
        QVERIFY(!amd.integrated);
        QCOMPARE(amd.memTotalBytes, std::optional<quint64>(8589934592ULL));
        QCOMPARE(amd.utilPct, std::optional<double>(64.0));
        // 8192 MB less the free 1073741824 bytes. The driver's "In use system memory" of 12345 is
        // passed over because a total and a free figure are there.
        QCOMPARE(amd.memUsedBytes, std::optional<quint64>(7516192768ULL));
        QCOMPARE(amd.tempC, std::nullopt);

        // "TC0P" is missing; "TC0D" answers and the later keys are not read
        // for the CPU figure. The sensor list then asks every CPU key.
        QCOMPARE(sample.cpu.tempC, std::optional<double>(58.25));
        QCOMPARE(temperatureKeys(mac.smcKeysAsked),
                 (QList<QByteArray>{"TC0P", "TC0D", "TC0P", "TC0D", "TC0E", "TC0F"}));

        QCOMPARE(sample.cpu.cores.size(), 2);
        // The purgeable pages outnumber the internal ones, so their difference counts as 0:
        // (900000 + 300000) * 4096.
        QCOMPARE(sample.memory.usedBytes, std::optional<quint64>(4915200000ULL));
        QCOMPARE(sample.memory.availableBytes, std::optional<quint64>(29444538368ULL));
        QCOMPARE(sample.memory.swapTotalBytes, std::optional<quint64>(1073741824ULL));
        // Used swap of 0 is a reading and has to be present.
        QCOMPARE(sample.memory.swapUsedBytes, std::optional<quint64>(0));
        QCOMPARE(names(sample.devices), QStringList{"disk0"});
        // lo0 is up and has traffic but is left out.
        QCOMPARE(names(sample.network), QStringList{"en0"});
        QCOMPARE(sample.system.uptimeS, std::optional<quint64>(3600));
        QCOMPARE(sample.system.processes, std::optional<quint64>(431));
    }
    VERIFY_CLEAN(mac);
}

// The Mac is fully recorded, so whatever is missing below is missing because the calls fail.
// Nothing may be made up, and nothing may be left unreleased on the way out of a failed call.
void TestMacCollector::everyCallFails()
{
    RecordedMac mac;
    recorded::AppleSiliconLaptop laptop(mac);
    // Set before the collector is built, so the search for sensors fails as well.
    mac.everyCallFails = true;
    LogCapture log;
    {
        MacCollector collector;
        const metrics::HostInfo host = collector.hostInfo();
        collector.collect();
        // Changes the record directly and is not affected by the failing calls. The second sample
        // then takes the path that compares with an earlier one.
        laptop.advance();
        const metrics::Sample sample = collector.collect();

        QCOMPARE(host.cpuModel, QString());
        // A plain int has no empty state, so 0 means unknown here, as the empty string does for
        // the model.
        QCOMPARE(host.logicalCores, 0);
        QCOMPARE(host.memoryTotalBytes, std::nullopt);
        QVERIFY(host.gpus.isEmpty());

        QVERIFY(sample.cpu.cores.isEmpty());
        QCOMPARE(sample.cpu.totalPct, std::nullopt);
        QCOMPARE(sample.cpu.tempC, std::nullopt);
        QVERIFY(!sample.cpu.loadAvg);
        QCOMPARE(sample.memory.totalBytes, std::nullopt);
        QCOMPARE(sample.memory.usedBytes, std::nullopt);
        QCOMPARE(sample.memory.availableBytes, std::nullopt);
        QCOMPARE(sample.memory.swapTotalBytes, std::nullopt);
        QCOMPARE(sample.memory.swapUsedBytes, std::nullopt);
        QVERIFY(sample.gpus.isEmpty());
        QVERIFY(sample.devices.isEmpty());
        QVERIFY(sample.network.isEmpty());
        QCOMPARE(sample.system.uptimeS, std::nullopt);
        QCOMPARE(sample.system.processes, std::nullopt);
    }
    // With no HID sensors the SMC would be next, but looking for it fails too. Two samples and a
    // host description add no further lines.
    QCOMPARE(log.messages(),
             QStringList{"Temperature sensors: 0 CPU (HID), 0 GPU (HID), SMC not used"});
    VERIFY_CLEAN(mac);
}

// One row for each failing system call, with the readings that go missing and the sensor line
// expected in the log. A call is named by its function; sysctlbyname also carries the variable, so
// that a single value can fail.
void TestMacCollector::oneCallFails_data()
{
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<QStringList>("lost");
    QTest::addColumn<QString>("sensors");

    const QString hid = QStringLiteral("2 CPU (HID), 2 GPU (HID), SMC not used");
    const QString smcInstead = QStringLiteral("0 CPU (HID), 0 GPU (HID), SMC open");
    const QString laptop = QStringLiteral("laptop");
    const QString intel = QStringLiteral("intel");
    // Makes the byte array from the literal, so that each field has the exact type of its column.
    const auto row = [](const char* name, const QString& machine, const char* call,
                        const QStringList& lost, const QString& sensors) {
        QTest::newRow(name) << machine << QByteArray(call) << lost << sensors;
    };

    // Ticks and page counts are both asked through the host port, so they go together; total
    // memory comes from elsewhere and stays.
    row("host port", laptop, "mach_host_self", {"cores", "totalPct", "memUsed", "memAvailable"},
        hid);
    row("processor ticks", laptop, "host_processor_info", {"cores", "totalPct"}, hid);
    // Page counts without a page size cannot be turned into bytes.
    row("page size", laptop, "host_page_size", {"memUsed", "memAvailable"}, hid);
    row("page counts", laptop, "host_statistics64", {"memUsed", "memAvailable"}, hid);
    row("load averages", laptop, "getloadavg", {"loadAvg"}, hid);
    // Uptime is the current time less the boot time, so this row and the boot time row lose the
    // same reading.
    row("time of day", laptop, "gettimeofday", {"uptime"}, hid);
    row("process list", laptop, "proc_listallpids", {"processes"}, hid);
    row("brand string", laptop, "sysctlbyname machdep.cpu.brand_string", {"cpuModel"}, hid);
    row("logical cpus", laptop, "sysctlbyname hw.logicalcpu", {"logicalCores"}, hid);
    // Available memory is total less used and goes with the total, while used memory comes from
    // page counts and stays.
    row("memory size", laptop, "sysctlbyname hw.memsize",
        {"hostMemory", "memTotal", "memAvailable"}, hid);
    row("swap usage", laptop, "sysctlbyname vm.swapusage", {"swap"}, hid);
    row("boot time", laptop, "sysctlbyname kern.boottime", {"uptime"}, hid);
    row("interface list", laptop, "sysctl", {"network"}, hid);
    // An interface whose index yields no name is left out, so the whole list ends up empty.
    row("interface names", laptop, "if_indextoname", {"network"}, hid);
    // GPUs and disks are both found by matching service classes.
    row("service matching", laptop, "IOServiceMatching", {"hostGpus", "gpus", "devices"}, hid);
    row("matching services", laptop, "IOServiceGetMatchingServices",
        {"hostGpus", "gpus", "devices"}, hid);
    // The Apple GPU has no vendor id, model or VRAM to search for.
    row("property search", laptop, "IORegistryEntrySearchCFProperty", {}, hid);
    // The GPU has been found by then, so it stays in the list and loses just the figures from its
    // statistics.
    row("own properties", laptop, "IORegistryEntryCreateCFProperties", {"gpuUtil", "gpuMemUsed"},
        hid);
    row("one property", laptop, "IORegistryEntryCreateCFProperty", {"devices"}, hid);
    // A disk's name is on its media child, and a disk without a name is not listed.
    row("media child", laptop, "IORegistryEntryGetChildEntry", {"devices"}, hid);
    // No key can be made: no HID matching, so the SMC answers for the CPU.
    row("key strings", laptop, "CFStringCreateWithCString",
        {"gpuUtil", "gpuMemUsed", "gpuTemp", "devices"}, smcInstead);
    // cpuTemp is not among the losses from here to the sensor names: the laptop's SMC has "TC0P"
    // and steps in once no HID CPU sensor is found. The GPU temperature has no such substitute.
    row("matching numbers", laptop, "CFNumberCreate", {"gpuTemp"}, smcInstead);
    row("matching dictionary", laptop, "CFDictionaryCreate", {"gpuTemp"}, smcInstead);
    row("event system", laptop, "IOHIDEventSystemClientCreate", {"gpuTemp"}, smcInstead);
    row("sensor list", laptop, "IOHIDEventSystemClientCopyServices", {"gpuTemp"}, smcInstead);
    // Sensors are told apart by name, so nameless services count as none.
    row("sensor names", laptop, "IOHIDServiceClientCopyProperty", {"gpuTemp"}, smcInstead);
    // Sensors found but silent: no SMC fallback on a machine with CPU sensors.
    row("sensor events", laptop, "IOHIDServiceClientCopyEvent", {"cpuTemp", "gpuTemp"}, hid);
    // The rows on the SMC use the Intel Mac, whose CPU temperature depends on it.
    row("smc service", intel, "IOServiceGetMatchingService", {"cpuTemp"},
        QStringLiteral("0 CPU (HID), 0 GPU (HID), SMC not used"));
    row("smc open", intel, "IOServiceOpen", {"cpuTemp"},
        QStringLiteral("0 CPU (HID), 0 GPU (HID), SMC not used"));
    // Opening worked, so the log says open; the failure comes later, with the first key.
    row("smc call", intel, "IOConnectCallStructMethod", {"cpuTemp"}, smcInstead);
}

// Runs the machine once as it is and once with the one call failing, then checks that exactly the
// row's readings are lost in between.
void TestMacCollector::oneCallFails()
{
    QFETCH(QString, machine);
    QFETCH(QByteArray, call);
    QFETCH(QStringList, lost);
    QFETCH(QString, sensors);

    // What this Mac lacks anyway, such as the Intel Mac's GPU temperature. Without it the Intel
    // rows would have to list those readings as lost.
    QStringList baseline;
    {
        RecordedMac mac;
        // An empty call name means that nothing fails.
        const Run run = runTwoSamples(mac, machine, QByteArray());
        baseline = missingReadings(run.host, run.second);
        VERIFY_CLEAN(mac);
    }

    RecordedMac mac;
    const Run run = runTwoSamples(mac, machine, call);
    QStringList missing = missingReadings(run.host, run.second);
    // Takes away what was missing already, leaving the effect of the failing call.
    for (const QString& reading : baseline)
        missing.removeAll(reading);
    // Compares order too, which is that of the checks in missingReadings.
    QCOMPARE(missing, lost);
    // The whole log has to be this one line, so a call that fails in each sample must not write a
    // message each time.
    QCOMPARE(run.log, QStringList{QStringLiteral("Temperature sensors: ") + sensors});
    VERIFY_CLEAN(mac);
}

// Ticks before and after for each core, in the order user, system, idle, nice. Busy is whatever is
// not idle, as a share of the ticks gained.
void TestMacCollector::cpuTicks_data()
{
    QTest::addColumn<std::vector<ProcessorTicks>>("before");
    QTest::addColumn<std::vector<ProcessorTicks>>("after");
    QTest::addColumn<QList<double>>("corePct"); // -1: no value
    QTest::addColumn<double>("totalPct");       // -1: no value

    // Core 0 gains 100 ticks with 50 idle, core 1 gains 100 with 90 idle; together 60 of 200 are
    // busy, 30 %.
    QTest::newRow("total from the sums")
        << std::vector<ProcessorTicks>{{300, 200, 500, 0}, {60, 40, 900, 0}}
        << std::vector<ProcessorTicks>{{320, 230, 550, 0}, {65, 45, 990, 0}}
        << QList<double>{50.0, 10.0} << 30.0;
    // The ticks of the core add up to 1000 and then 1200, idle goes from 600 to 750: 200 - 150 =
    // 50 busy, 25 %.
    QTest::newRow("user 1000 -> 1200, idle 600 -> 750")
        << std::vector<ProcessorTicks>{{300, 100, 600, 0}}
        << std::vector<ProcessorTicks>{{340, 110, 750, 0}} << QList<double>{25.0} << 25.0;
    // No ticks gained means nothing to divide by, so the core has no value. It adds nothing to the
    // total, which stays at 50 of 200.
    QTest::newRow("a core that did not move")
        << std::vector<ProcessorTicks>{{300, 100, 600, 0}, {10, 10, 80, 0}}
        << std::vector<ProcessorTicks>{{340, 110, 750, 0}, {10, 10, 80, 0}}
        << QList<double>{25.0, -1} << 25.0;
    // The third core has no earlier ticks and so no value. The two known cores give 60 busy of
    // 300, 20 %; the new core's own 20 of 100 is the same share and leaves that figure unchanged.
    QTest::newRow("a core seen first")
        << std::vector<ProcessorTicks>{{300, 100, 600, 0}, {50, 40, 900, 10}}
        << std::vector<ProcessorTicks>{{340, 110, 750, 0}, {55, 45, 990, 10}, {10, 10, 80, 0}}
        << QList<double>{25.0, 10.0, -1} << 20.0;
    // Ticks over all cores fall from 2000 to 1200. No total is expected then, although the
    // remaining core has its percentage.
    QTest::newRow("a core gone") << std::vector<ProcessorTicks>{{300, 100, 600, 0},
                                                                {50, 40, 900, 10}}
                                 << std::vector<ProcessorTicks>{{340, 110, 750, 0}}
                                 << QList<double>{25.0} << -1.0;
    // The 50 nice ticks are the only busy ones among the 100 gained.
    QTest::newRow("nice counts as busy")
        << std::vector<ProcessorTicks>{{0, 0, 100, 0}}
        << std::vector<ProcessorTicks>{{0, 0, 150, 50}} << QList<double>{50.0} << 50.0;
    // The first counter passes the end of its 32 bits and comes back as 200. The core then has no
    // value and neither has the total, while the other core keeps its 10 %.
    QTest::newRow("a counter wraps")
        << std::vector<ProcessorTicks>{{4294967000u, 100, 600, 0}, {50, 40, 900, 10}}
        << std::vector<ProcessorTicks>{{200, 110, 750, 0}, {55, 45, 990, 10}}
        << QList<double>{-1, 10.0} << -1.0;
}

// Checks a row's two readings, then goes on with the same collector to see what a failed reading
// does to the next one.
void TestMacCollector::cpuTicks()
{
    QFETCH(std::vector<ProcessorTicks>, before);
    QFETCH(std::vector<ProcessorTicks>, after);
    QFETCH(QList<double>, corePct);
    QFETCH(double, totalPct);

    RecordedMac mac;
    mac.processorTicks = before;
    {
        // No clock is passed in: these percentages come from ticks alone, whatever time lies
        // between the samples.
        MacCollector collector;
        collector.collect();
        mac.processorTicks = after;
        const metrics::Sample sample = collector.collect();
        QCOMPARE(sample.cpu.cores.size(), corePct.size());
        for (int i = 0; i < corePct.size(); ++i) {
            QCOMPARE(sample.cpu.cores[i].id, i);
            // Turns the row's -1 into an empty optional, so a missing value has to be missing and
            // not just small.
            QCOMPARE(sample.cpu.cores[i].pct, optionalCell(corePct[i]));
        }
        QCOMPARE(sample.cpu.totalPct, optionalCell(totalPct));

        // A failed reading keeps the last good one to compare with.
        mac.failingCalls.insert("host_processor_info");
        // The failed sample has no cores at all; old percentages are not repeated.
        QVERIFY(collector.collect().cpu.cores.isEmpty());
        mac.failingCalls.clear();
        // Starts from the ticks of the last good reading, which is what the collector should still
        // hold.
        std::vector<ProcessorTicks> later = after;
        later[0][2] += 100; // idle
        later[0][0] += 100; // user
        mac.processorTicks = later;
        // 100 user of 200 ticks gained since then is 50 %. Had the failed reading cleared the
        // stored ticks, core 0 would have no value here.
        QCOMPARE(collector.collect().cpu.cores[0].pct, std::optional<double>(50.0));
    }
    VERIFY_CLEAN(mac);
}

// Each row puts its properties on one GPU entry without a parent and states the sample they should
// give. The rows go from vendor id over name and VRAM to memory use and utilisation.
void TestMacCollector::gpuProperties_data()
{
    QTest::addColumn<Properties>("properties");
    // Kept as int, so the enum needs no metatype declaration of its own.
    QTest::addColumn<int>("vendor");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("integrated");
    QTest::addColumn<qint64>("memTotal"); // -1: no value
    QTest::addColumn<double>("util");     // -1: no value
    QTest::addColumn<qint64>("memUsed");  // -1: no value
    QTest::addColumn<bool>("temperature");

    // Takes the size because the ids and names contain NUL bytes, where a plain C string would
    // end.
    const auto data = [](const char* bytes, int size) {
        return Value::data(QByteArray(bytes, size));
    };
    const auto perf = [](std::vector<std::pair<QString, Value>> members) {
        return std::make_pair(QStringLiteral("PerformanceStatistics"),
                              Value::dictionary(std::move(members)));
    };
    // Ids are little-endian: de 10 is 0x10de, and 02 10 in the next line is 0x1002.
    const Value nvidia = data("\xde\x10\x00\x00", 4);
    const Value amd = data("\x02\x10\x00\x00", 4);
    const QString vendorId = QStringLiteral("vendor-id");
    const QString vram = QStringLiteral("VRAM,totalMB");
    const QString model = QStringLiteral("model");
    const int apple = int(GpuVendor::Apple);

    // An accelerator without a vendor id is taken for Apple's and named after the chip. The
    // suffixes in -1LL and -1.0 matter: QTest wants each cell in the exact type of its column,
    // qint64 and double.
    QTest::newRow("apple, nothing recorded")
        << Properties{} << apple << "Apple M2 GPU" << true << -1LL << -1.0 << -1LL << true;
    // The GPU sensor is recorded for every row, but a GPU of another vendor must not be given its
    // temperature.
    QTest::newRow("nvidia by vendor-id")
        << Properties{{vendorId, nvidia}, {model, Value::string("NVIDIA GeForce GT 750M")}}
        << int(GpuVendor::Nvidia) << "NVIDIA GeForce GT 750M" << false << -1LL << -1.0 << -1LL
        << false;
    // Too short to be an id, so it counts as missing and the GPU as Apple's.
    QTest::newRow("vendor-id of two bytes")
        << Properties{{vendorId, data("\xde\x10", 2)}} << apple << "Apple M2 GPU" << true << -1LL
        << -1.0 << -1LL << true;
    // The right figure in the wrong kind of value is not read; ids are expected as data.
    QTest::newRow("vendor-id as a number")
        << Properties{{vendorId, Value::number(0x10de)}} << apple << "Apple M2 GPU" << true << -1LL
        << -1.0 << -1LL << true;
    QTest::newRow("vendor-id 0") << Properties{{vendorId, data("\0\0\0\0", 4)}} << apple
                                 << "Apple M2 GPU" << true << -1LL << -1.0 << -1LL << true;
    // Reads as 0x12341002, of which the low 16 bits, 0x1002, name the vendor.
    QTest::newRow("vendor-id with high bits")
        << Properties{{vendorId, data("\x02\x10\x34\x12", 4)}} << int(GpuVendor::Amd) << "GPU"
        << false << -1LL << -1.0 << -1LL << false;
    // An id that is there but not known gives Unknown, not Apple. Only Apple's GPU is named after
    // the chip; the others fall back to plain "GPU".
    QTest::newRow("unknown vendor, no model")
        << Properties{{vendorId, data("\x34\x12\x00\x00", 4)}} << int(GpuVendor::Unknown) << "GPU"
        << false << -1LL << -1.0 << -1LL << false;
    QTest::newRow("intel counts as integrated")
        << Properties{{vendorId, data("\x86\x80\x00\x00", 4)}} << int(GpuVendor::Intel) << "GPU"
        << true << -1LL << -1.0 << -1LL << false;
    // A name recorded as a string is used as it is, in contrast to data, which the next row shows
    // being trimmed.
    QTest::newRow("model string keeps its blank")
        << Properties{{model, Value::string("Radeon ")}} << apple << "Radeon " << true << -1LL
        << -1.0 << -1LL << true;
    QTest::newRow("model data loses NUL and blanks")
        << Properties{{model, data(" Apple M2\0 ", 11)}} << apple << "Apple M2" << true << -1LL
        << -1.0 << -1LL << true;
    QTest::newRow("model as a number") << Properties{{model, Value::number(7)}} << apple
                                       << "Apple M2 GPU" << true << -1LL << -1.0 << -1LL << true;
    // 8192 * 1048576 bytes.
    QTest::newRow("VRAM 8192 MB, discrete")
        << Properties{{vendorId, amd}, {vram, Value::number(8192)}} << int(GpuVendor::Amd) << "GPU"
        << false << 8589934592LL << -1.0 << -1LL << false;
    // For AMD the size of the VRAM decides: 2 GiB counts as integrated, the 8 GiB of the row above
    // as discrete. Without a size, as in the next row, the GPU counts as discrete.
    QTest::newRow("AMD with 2 GiB is integrated")
        << Properties{{vendorId, amd}, {vram, Value::number(2048)}} << int(GpuVendor::Amd) << "GPU"
        << true << 2147483648LL << -1.0 << -1LL << false;
    QTest::newRow("AMD without VRAM is discrete")
        << Properties{{vendorId, amd}} << int(GpuVendor::Amd) << "GPU" << false << -1LL << -1.0
        << -1LL << false;
    QTest::newRow("VRAM as a string") << Properties{{vram, Value::string("8192")}} << apple
                                      << "Apple M2 GPU" << true << -1LL << -1.0 << -1LL << true;
    // A negative size gives no total, not a huge one from a conversion to unsigned.
    QTest::newRow("VRAM negative") << Properties{{vram, Value::number(-1)}} << apple
                                   << "Apple M2 GPU" << true << -1LL << -1.0 << -1LL << true;
    QTest::newRow("VRAM that does not convert")
        << Properties{{vram, Value::inexactNumber(8192)}} << apple << "Apple M2 GPU" << true << -1LL
        << -1.0 << -1LL << true;
    // Cut to 1536 whole megabytes before multiplying by 1048576; multiplying first would give a
    // larger figure.
    QTest::newRow("VRAM in part megabytes")
        << Properties{{vram, Value::number(1536.9)}} << apple << "Apple M2 GPU" << true
        << 1610612736LL << -1.0 << -1LL << true;
    // Three sources compete for memory in use. The driver's own used figure wins over total less
    // free, which would be 8589934591, and over the system memory figure. Its half byte is
    // dropped.
    QTest::newRow("used bytes come first")
        << Properties{{vram, Value::number(8192)},
                      perf({{"vramUsedBytes", Value::number(3000000000.5)},
                            {"vramFreeBytes", Value::number(1)},
                            {"In use system memory", Value::number(5)}})}
        << apple << "Apple M2 GPU" << true << 8589934592LL << -1.0 << 3000000000LL << true;
    QTest::newRow("total less free")
        << Properties{{vram, Value::number(8192)},
                      perf({{"vramFreeBytes", Value::number(1073741824)}})}
        << apple << "Apple M2 GPU" << true << 8589934592LL << -1.0 << 7516192768LL << true;
    // 1073741824 - 2000000000 is below zero; the result stops at 0 and does not wrap around in
    // unsigned arithmetic.
    QTest::newRow("more free than total")
        << Properties{{vram, Value::number(1024)}, perf({{"vramFreeBytes", Value::number(2e9)}})}
        << apple << "Apple M2 GPU" << true << 1073741824LL << -1.0 << 0LL << true;
    // Free bytes say nothing without a total, so the system memory figure is used.
    QTest::newRow("free without a total")
        << Properties{perf(
               {{"vramFreeBytes", Value::number(5)}, {"In use system memory", Value::number(777)}})}
        << apple << "Apple M2 GPU" << true << -1LL << -1.0 << 777LL << true;
    // Held to the range 0 to 100; the next row does the same at the lower end.
    QTest::newRow("utilisation above 100 clamped")
        << Properties{perf({{"Device Utilization %", Value::number(150)}})} << apple
        << "Apple M2 GPU" << true << -1LL << 100.0 << -1LL << true;
    QTest::newRow("utilisation below zero clamped")
        << Properties{perf({{"Device Utilization %", Value::number(-2)}})} << apple
        << "Apple M2 GPU" << true << -1LL << 0.0 << -1LL << true;
    QTest::newRow("utilisation as a string")
        << Properties{perf({{"Device Utilization %", Value::string("37")}})} << apple
        << "Apple M2 GPU" << true << -1LL << -1.0 << -1LL << true;
    // The property is there but is not a dictionary, so all figures taken from it are missing and
    // the GPU itself stays listed.
    QTest::newRow("statistics not a dictionary")
        << Properties{{QStringLiteral("PerformanceStatistics"), Value::number(37)}} << apple
        << "Apple M2 GPU" << true << -1LL << -1.0 << -1LL << true;
}

// One sample is enough, because none of the figures checked here is a difference.
void TestMacCollector::gpuProperties()
{
    QFETCH(Properties, properties);
    QFETCH(int, vendor);
    QFETCH(QString, name);
    QFETCH(bool, integrated);
    QFETCH(qint64, memTotal);
    QFETCH(double, util);
    QFETCH(qint64, memUsed);
    QFETCH(bool, temperature);

    RecordedMac mac;
    mac.setSysctlText("machdep.cpu.brand_string", "Apple M2");
    // Added whatever the row's vendor is; the temperature column says whether this GPU may use it.
    collect::darwin::standin::HidService gpuSensor;
    gpuSensor.product = Value::string(QStringLiteral("GPU MTR Temp Sensor1"));
    gpuSensor.temperature = 44.5;
    mac.hidServices.push_back(gpuSensor);
    // The entry has no parent, so what is found can come from the row's properties alone.
    mac.addEntry({QStringLiteral("AGXAccelerator"), QStringLiteral("IOAccelerator")}, properties);
    {
        MacCollector collector;
        const metrics::Sample sample = collector.collect();
        QCOMPARE(sample.gpus.size(), 1);
        const metrics::GpuSample& gpu = sample.gpus[0];
        QCOMPARE(int(gpu.vendor), vendor);
        QCOMPARE(gpu.name, name);
        QCOMPARE(gpu.integrated, integrated);
        // A cell of -1 becomes an empty optional here too.
        QCOMPARE(gpu.memTotalBytes, optionalCount(memTotal));
        QCOMPARE(gpu.utilPct, optionalCell(util));
        QCOMPARE(gpu.memUsedBytes, optionalCount(memUsed));
        QCOMPARE(gpu.tempC, temperature ? std::optional<double>(44.5) : std::nullopt);
    }
    VERIFY_CLEAN(mac);
}

// Without the chip's brand string the Apple GPU is not named " GPU".
void TestMacCollector::appleGpuOfAnUnknownChip()
{
    RecordedMac mac;
    // The call fails outright, so the chip's name is missing as it would be on a Mac that does not
    // tell it.
    mac.failingCalls.insert("sysctlbyname machdep.cpu.brand_string");
    mac.addEntry({QStringLiteral("AGXAccelerator"), QStringLiteral("IOAccelerator")});
    {
        MacCollector collector;
        const metrics::HostInfo host = collector.hostInfo();
        QCOMPARE(host.cpuModel, QString());
        QCOMPARE(host.gpus.size(), 1);
        QCOMPARE(host.gpus[0].name, QStringLiteral("Apple GPU"));
        const metrics::Sample sample = collector.collect();
        QCOMPARE(sample.gpus.size(), 1);
        // The host description and the sample both name the GPU, so both are checked.
        QCOMPARE(sample.gpus[0].name, QStringLiteral("Apple GPU"));
        QCOMPARE(int(sample.gpus[0].vendor), int(GpuVendor::Apple));
    }
    VERIFY_CLEAN(mac);
}

// Varies the driver's statistics and the media child. A disk is listed when it has a statistics
// dictionary and a name; within that, each counter is judged by itself.
void TestMacCollector::diskProperties_data()
{
    QTest::addColumn<Properties>("driver");
    QTest::addColumn<bool>("hasMedia");
    QTest::addColumn<Properties>("media");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<double>("readRate");  // -1: no value
    QTest::addColumn<double>("writeRate"); // -1: no value

    const QString statistics = QStringLiteral("Statistics");
    const auto stats = [&statistics](std::vector<std::pair<QString, Value>> members) {
        return std::make_pair(statistics, Value::dictionary(std::move(members)));
    };
    // Takes a Value instead of a number, so that rows can record a counter of the wrong kind.
    const auto read = [](const Value& v) {
        return std::make_pair(QStringLiteral("Bytes (Read)"), v);
    };
    const auto write = [](const Value& v) {
        return std::make_pair(QStringLiteral("Bytes (Write)"), v);
    };
    // The name has to stay "disk2", which diskProperties expects of each listed disk.
    const Properties named{{QStringLiteral("BSD Name"), Value::string(QStringLiteral("disk2"))}};
    const Properties both{stats({read(Value::number(4096)), write(Value::number(8192))})};

    // Counters stand still between the two samples, so a readable counter gives 0 and an
    // unreadable one gives no value.
    QTest::newRow("both counters") << both << true << named << true << 0.0 << 0.0;
    // The disk stays listed with the rate it has.
    QTest::newRow("no write counter")
        << Properties{stats({read(Value::number(4096))})} << true << named << true << 0.0 << -1.0;
    QTest::newRow("read counter as a string")
        << Properties{stats({read(Value::string("4096")), write(Value::number(8192))})} << true
        << named << true << -1.0 << 0.0;
    // A count below zero cannot be right and is treated like a missing one.
    QTest::newRow("negative read counter")
        << Properties{stats({read(Value::number(-4096)), write(Value::number(8192))})} << true
        << named << true << -1.0 << 0.0;
    // The name may be recorded as bytes as well as a string.
    QTest::newRow("BSD Name as data")
        << both << true << Properties{{QStringLiteral("BSD Name"), Value::data("disk2\0")}} << true
        << 0.0 << 0.0;
    // Without a name there is nothing to list the disk under, however good its counters are.
    QTest::newRow("media without a BSD Name")
        << both << true << Properties{} << false << -1.0 << -1.0;
    QTest::newRow("empty BSD Name")
        << both << true << Properties{{QStringLiteral("BSD Name"), Value::string(QString())}}
        << false << -1.0 << -1.0;
    QTest::newRow("no media") << both << false << Properties{} << false << -1.0 << -1.0;
    // Here the name is fine and the counters are not readable at all, so the disk is left out.
    QTest::newRow("statistics not a dictionary")
        << Properties{{statistics, Value::number(4096)}} << true << named << false << -1.0 << -1.0;
    QTest::newRow("no statistics") << Properties{} << true << named << false << -1.0 << -1.0;
}

// Samples a Mac with a single disk twice and checks whether it is listed and with which rates.
void TestMacCollector::diskProperties()
{
    QFETCH(Properties, driver);
    QFETCH(bool, hasMedia);
    QFETCH(Properties, media);
    QFETCH(bool, listed);
    QFETCH(double, readRate);
    QFETCH(double, writeRate);

    RecordedMac mac;
    const int entry = mac.addEntry({QStringLiteral("IOBlockStorageDriver")}, driver);
    // A missing child and a child without properties are two different cases, so a separate column
    // decides whether there is one.
    if (hasMedia)
        mac.addEntry({QStringLiteral("IOMedia")}, media, entry);
    double now = 5.0;
    {
        MacCollector collector([&now] { return now; });
        collector.collect();
        // A step of one second, enough for rates to be worked out.
        now += 1.0;
        const metrics::Sample sample = collector.collect();
        QCOMPARE(sample.devices.size(), listed ? 1 : 0);
        // Keeps the checks below from reading devices[0] of an empty list.
        if (listed) {
            QCOMPARE(sample.devices[0].name, QStringLiteral("disk2"));
            QCOMPARE(sample.devices[0].readBytesPerS, optionalCell(readRate));
            QCOMPARE(sample.devices[0].writeBytesPerS, optionalCell(writeRate));
        }
    }
    VERIFY_CLEAN(mac);
}

// Builds the interface list as the raw bytes the system returns, one message after another, to
// test the walk over them. Wrong lengths and cut messages must end the walk or be passed over
// without reading past the end.
void TestMacCollector::interfaceList_data()
{
    QTest::addColumn<QByteArray>("messages");
    // Bytes that turn up after the collector has asked for the size and before it fetches the
    // data.
    QTest::addColumn<QByteArray>("addedAfterSizeQuery");
    QTest::addColumn<QStringList>("listed");

    // Flags and counters are those of an interface that would be listed, so a row's result depends
    // on the messages alone.
    const auto interface = [](quint16 index, quint64 rx) {
        return RecordedMac::interfaceMessage(index, 0x8863, rx, 2 * rx);
    };
    const QByteArray en0 = interface(1, 1000);
    const QByteArray en7 = interface(2, 2000);
    const QByteArray bridge0 = interface(3, 3000);
    // Index 9 is not in the names that interfaceList records.
    const QByteArray unnamed = interface(9, 4000);

    // Neither index nor name sorts the result; the messages' order is kept.
    QTest::newRow("in the system's order")
        << en7 + en0 + bridge0 << QByteArray() << QStringList{"en7", "en0", "bridge0"};
    // Messages of other types differ in length, 36 and 20 bytes, so the walk has to step by each
    // message's own length.
    QTest::newRow("other types stepped over")
        << RecordedMac::otherMessage(0x0e, 36) + en0 + RecordedMac::otherMessage(0x13, 20) + en7
        << QByteArray() << QStringList{"en0", "en7"};
    // A length of 0 would keep the walk on the same message for ever, so it ends there and en7
    // behind it is not reached.
    QTest::newRow("length 0 ends the walk")
        << en0 + RecordedMac::otherMessage(0x13, 0) + en7 << QByteArray() << QStringList{"en0"};
    // The message claims more bytes than are left; it is dropped and what came before it is kept.
    QTest::newRow("last message cut short")
        << en0 + en7.left(100) << QByteArray() << QStringList{"en0"};
    // Its 100 bytes are all there but end before the counters, so this message alone is skipped
    // and bridge0 after it still counts.
    QTest::newRow("interface message too short for its counters")
        << en0 + RecordedMac::interfaceMessage(2, 0x8863, 5, 5, 100) + bridge0 << QByteArray()
        << QStringList{"en0", "bridge0"};
    QTest::newRow("an index without a name")
        << en0 + unnamed + en7 << QByteArray() << QStringList{"en0", "en7"};
    // The data no longer fit the size asked for before. The result is an empty list, not part of
    // one.
    QTest::newRow("the list grew between the calls") << en0 << bridge0 << QStringList{};
    QTest::newRow("no messages") << QByteArray() << QByteArray() << QStringList{};
}

// Sets the routing bytes directly instead of using setInterfaces, so that malformed lists can be
// recorded.
void TestMacCollector::interfaceList()
{
    QFETCH(QByteArray, messages);
    QFETCH(QByteArray, addedAfterSizeQuery);
    QFETCH(QStringList, listed);

    RecordedMac mac;
    mac.interfaceNames = {{1, "en0"}, {2, "en7"}, {3, "bridge0"}};
    mac.routingMessages = messages;
    mac.routingAddedAfterSizeQuery = addedAfterSizeQuery;
    {
        MacCollector collector;
        // One sample will do, since names are listed before there are any rates.
        QCOMPARE(names(collector.collect().network), listed);
    }
    VERIFY_CLEAN(mac);
}

// What a scrape reads under node_exporter's names: the boot time as the
// kernel keeps it, and nothing a Mac cannot tell.
void TestMacCollector::nodeFamiliesForAScrape()
{
    RecordedMac mac;
    recorded::AppleSiliconLaptop laptop(mac);
    // The collector is a temporary that is gone after this line; the families are kept in a
    // variable because the pointer looked up next points into them.
    const metrics::MetricFamilies families = MacCollector().scrapeFamilies();
    const metrics::MetricFamily* boot = metrics::findFamily(families, "boot_time_seconds");
    QVERIFY(boot);
    // The fraction has to survive: a boot time cut to whole seconds would fail here.
    QCOMPARE(boot->series.first().value, 1700000000.25);
    QVERIFY(metrics::findFamily(families, "time_seconds"));

    // A boot time of 0 counts as not known, so the family is left out instead of being reported as
    // 0.
    mac.setBootTime(0);
    QVERIFY(!metrics::findFamily(MacCollector().scrapeFamilies(), "boot_time_seconds"));
}

// Runs the tests on a QCoreApplication, without a GUI. The moc file is included below because the
// class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestMacCollector)
#include "tst_maccollector.moc"
