// The GPUs of recorded Linux machines, from DRM alone and with a stand-in
// NVML library that answers for recorded NVIDIA cards. Every case compares
// the whole GPU list as the messages show it.

#include "collect/linux/linuxcollector.h"
#include "collect/linux/pciaddress.h"
#include "jsonreference.h"
#include "logcapture.h"
#include "recordedlinux.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>

using collect::LinuxCollector;

namespace {

// Replays recorded machines through a LinuxCollector and compares the compact JSON of its GPU
// list, in the host description and in the samples, with text built by small helpers. A row names
// a machine tree, an NVML library path and an NVML fixture. The fixture is chosen through an
// environment variable, so it has to be set before the collector starts the library. The tests
// open that library too and keep it open beyond the collector's life, which lets them read its
// call counts after shutdown. Log lines are captured around the collector and compared as a whole
// list. PCI address parsing is checked on its own, without a machine.
const QString kStandin = QStringLiteral(VISTREL_NVML_STANDIN);

using Machine = RecordedLinux;

// The stand-in library as the test sees it: the same loaded object as the
// collector's, so its call counts are the collector's calls.
class Standin
{
public:
    // Opening a path that is already loaded gives the same object with one more reference. Holding
    // this reference keeps the library's counters in memory when the collector lets go of its own.
    Standin() : handle(dlopen(QFile::encodeName(kStandin).constData(), RTLD_NOW | RTLD_LOCAL))
    {
        // A library that failed to open, or that lacks either symbol, leaves a pointer null. The
        // constructor does not report this; loaded() does.
        if (handle) {
            callsFn =
                reinterpret_cast<unsigned (*)(const char*)>(dlsym(handle, "vistrelStandinCalls"));
            resetFn = reinterpret_cast<void (*)()>(dlsym(handle, "vistrelStandinReset"));
        }
        // Counters live in the library and may outlast one data row, so they go back to zero here.
        // For that reason a Standin is built before the collector whose calls it counts.
        if (resetFn)
            resetFn();
    }
    ~Standin()
    {
        // Drops only this object's reference. The check is needed because dlclose() does not
        // accept a null handle.
        if (handle)
            dlclose(handle);
    }
    // A copy would close the same handle a second time.
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    // calls() goes through its pointer unchecked, so a test verifies loaded() before it asks for a
    // count.
    bool loaded() const { return callsFn && resetFn; }
    unsigned calls(const char* function) const { return callsFn(function); }

    // Which recorded NVML machine nvmlInit reads.
    static void answerFor(const QString& fixture)
    {
        qputenv("VISTREL_NVML_MACHINE",
                QFile::encodeName(QStringLiteral(VISTREL_TEST_DATA "/nvml/") + fixture));
    }

private:
    void* handle = nullptr;
    unsigned (*callsFn)(const char*) = nullptr;
    void (*resetFn)() = nullptr;
};

// A missing or non-array value becomes an empty array and prints as "[]", so a lost "gpus" key
// shows up as a plain mismatch. Compact output has no spaces, and QJsonObject keeps its keys
// sorted, which fixes the text that gpu() and identity() have to produce.
QString compact(const QJsonValue& value)
{
    return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
}

// Only the "gpus" value is kept, so the other arguments are fixed fillers that do not reach the
// comparison. The same goes for sampleGpus().
QString helloGpus(const metrics::HostInfo& info)
{
    return compact(metrics::json::toJson(info, QStringLiteral("1"), 1000).value("gpus"));
}

QString sampleGpus(const metrics::Sample& sample)
{
    return compact(metrics::json::toJson(sample, QStringLiteral("h"), 1000).value("gpus"));
}

// One GPU as a sample shows it; "null" for a reading without value.
QString gpu(int index, const QString& name, const char* vendor, bool integrated,
            const QString& total, const QString& used, const QString& util, const QString& temp,
            const QString& power)
{
    // Keys stand in alphabetical order, as Qt writes them, so power, temperature and utilisation
    // come in the reverse of the parameter order. Readings are inserted as ready JSON text without
    // quotes, which lets "null" and "287.1" share one pattern. Name and vendor get their quotes
    // here but no escaping, so a name must not contain a quote or a backslash. The last eight
    // values go into one arg() call, which keeps a percent sign in a name from being taken for a
    // marker.
    return QStringLiteral("{\"index\":%1,\"integrated\":%2,\"mem_total_bytes\":%3,"
                          "\"mem_used_bytes\":%4,\"name\":\"%5\",\"power_w\":%6,\"temp_c\":%7,"
                          "\"util_pct\":%8,\"vendor\":\"%9\"}")
        .arg(index)
        .arg(integrated ? "true" : "false", total, used, name, power, temp, util,
             QLatin1String(vendor));
}

// The same GPU as the hello shows it: identity only.
QString identity(int index, const QString& name, const char* vendor, bool integrated,
                 const QString& total)
{
    return QStringLiteral("{\"index\":%1,\"integrated\":%2,\"mem_total_bytes\":%3,"
                          "\"name\":\"%4\",\"vendor\":\"%5\"}")
        .arg(index)
        .arg(integrated ? "true" : "false", total, name, QLatin1String(vendor));
}

QString list(const QStringList& gpus)
{
    return u'[' + gpus.join(u',') + u']';
}

// The JSON word, not an empty QString: an empty string would leave a key without a value and match
// nothing.
const QString null = QStringLiteral("null");

// The workstation's two NVIDIA cards as DRM alone shows them.
QStringList workstationFromDrm(bool hello)
{
    // DRM gives these cards a name and a vendor but no memory size, so even the total is null.
    if (hello)
        return {identity(0, "GA102GL [RTX A6000]", "nvidia", false, null),
                identity(1, "AD102 [GeForce RTX 4090]", "nvidia", false, null)};
    return {gpu(0, "GA102GL [RTX A6000]", "nvidia", false, null, null, null, null, null),
            gpu(1, "AD102 [GeForce RTX 4090]", "nvidia", false, null, null, null, null, null)};
}

// The same cards as NVML reads them: in bus order, the A6000 without power.
QString a6000(bool hello)
{
    // Sizes and readings are decimal text of the exact byte counts. The comparison is by text, so
    // a rounded or differently formatted number fails.
    return hello ? identity(0, "NVIDIA RTX A6000", "nvidia", false, "51527024640")
                 : gpu(0, "NVIDIA RTX A6000", "nvidia", false, "51527024640", "40802189312", "81",
                       "67", null);
}
QString rtx4090(bool hello, int index = 1)
{
    return hello ? identity(index, "NVIDIA GeForce RTX 4090", "nvidia", false, "25757220864")
                 : gpu(index, "NVIDIA GeForce RTX 4090", "nvidia", false, "25757220864",
                       "3221225472", "37", "54", "287.1");
}

// The GPU server: the BMC's display chip (when DRM is there) and eight H100s.
QStringList server(bool hello, bool bmc = true)
{
    // The BMC's chip takes index 0 when it is listed and pushes the H100s to 1 through 8; without
    // it they are 0 through 7. Taking the index from the list's size covers both.
    QStringList gpus;
    if (bmc)
        gpus << (hello ? identity(0, "ASPEED Graphics Family", "unknown", false, null)
                       : gpu(0, "ASPEED Graphics Family", "unknown", false, null, null, null, null,
                             null));
    for (int b = 0; b < 8; ++b) {
        const int index = int(gpus.size());
        const QString total = QStringLiteral("85520809984");
        // The readings differ per card, so answers swapped between cards are noticed. For b = 1
        // they are 2147483648 bytes used, 15 %, 31 degrees and 125500 / 1000 = 125.5 W. The LL
        // suffix matters from that card on, as 2147483648 no longer fits a 32-bit int.
        gpus << (hello ? identity(index, "NVIDIA H100 80GB HBM3", "nvidia", false, total)
                       : gpu(index, "NVIDIA H100 80GB HBM3", "nvidia", false, total,
                             QString::number(1073741824LL * (b + 1)), QString::number(10 * b + 5),
                             QString::number(30 + b),
                             QString::number((100000 + b * 25500) / 1000.0)));
    }
    return gpus;
}

} // namespace

// Qt Test runs the private slots in order and calls a slot once per row of the slot with the same
// name plus "_data".
class TestLinuxGpus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void machines_data();
    void machines();
    void cardFailsMidRun();
    void callsPerSample();
    void pciAddresses_data();
    void pciAddresses();
};

void TestLinuxGpus::initTestCase()
{
    // A failure here stops the whole run at once and prints the path, instead of failing test
    // after test for the same cause.
    QVERIFY2(QFileInfo::exists(kStandin), qPrintable(kStandin));
}

void TestLinuxGpus::machines_data()
{
    // Rows must stream their values in this column order, and machines() fetches them by these
    // names and types.
    QTest::addColumn<QString>("machine"); // under tests/data/linux
    QTest::addColumn<QString>("library"); // "standin", "missing" or "none"
    QTest::addColumn<QString>("fixture"); // under tests/data/nvml
    QTest::addColumn<QString>("hello");
    QTest::addColumn<QString>("first");  // the sample on snapshot 1
    QTest::addColumn<QString>("second"); // two seconds later, on snapshot 2
    QTest::addColumn<QStringList>("log");

    const QString drmHello = list(workstationFromDrm(true));
    const QString drmSample = list(workstationFromDrm(false));
    const QString nvmlHello = list({a6000(true), rtx4090(true)});
    const QString nvmlSample = list({a6000(false), rtx4090(false)});

    // With no library path the collector is expected to stay silent. The next row has a path that
    // cannot be loaded, gives the same list and logs one line.
    QTest::newRow("workstation, DRM alone")
        << "nvidia-workstation"
        << "none"
        << "" << drmHello << drmSample << drmSample << QStringList();
    // The end of the message is the dynamic loader's own wording, so this expectation depends on
    // the C library and its message language.
    QTest::newRow("workstation, no NVML library")
        << "nvidia-workstation"
        << "missing"
        << "" << drmHello << drmSample << drmSample
        << QStringList{"DEBUG: NVIDIA GPUs read from DRM only: /nonexistent/libnvidia-ml.so.1 "
                       "cannot be loaded: /nonexistent/libnvidia-ml.so.1: cannot open shared "
                       "object file: No such file or directory"};
    QTest::newRow("workstation, driver not loaded")
        << "nvidia-workstation"
        << "standin"
        << "driverfails.txt" << drmHello << drmSample << drmSample
        << QStringList{"DEBUG: NVIDIA GPUs read from DRM only: nvmlInit failed: Driver Not "
                       "Loaded (9)"};
    // 4294967295 is -1 read as an unsigned 32-bit number. It must be refused as a count rather
    // than used as a loop limit, and the cards then come from DRM.
    QTest::newRow("workstation, negative card count")
        << "nvidia-workstation"
        << "standin"
        << "negativecount.txt" << drmHello << drmSample << drmSample
        << QStringList{"DEBUG: NVIDIA GPUs read from DRM only: NVML gives no card count: "
                       "4294967295"};
    // Listed once each, in bus order, with NVML's names and readings.
    QTest::newRow("workstation with NVML")
        << "nvidia-workstation"
        << "standin"
        << "workstation.txt" << nvmlHello << nvmlSample << nvmlSample << QStringList();
    // One refused card does not cost the other its NVML readings. The message says GPU 1 although
    // the A6000 stands at index 0 of the list: the logged number is not the list position.
    QTest::newRow("workstation, one card NVML cannot open")
        << "nvidia-workstation"
        << "standin"
        << "cannotopen.txt"
        << list({identity(0, "GA102GL [RTX A6000]", "nvidia", false, null), rtx4090(true)})
        << list({gpu(0, "GA102GL [RTX A6000]", "nvidia", false, null, null, null, null, null),
                 rtx4090(false)})
        << list({gpu(0, "GA102GL [RTX A6000]", "nvidia", false, null, null, null, null, null),
                 rtx4090(false)})
        << QStringList{"DEBUG: NVIDIA GPU 1 read from DRM only: NVML cannot open it: "
                       "Insufficient Permissions (4)"};
    // No DRM nodes for the NVIDIA cards: NVML alone lists them, after the BMC's chip.
    QTest::newRow("server with eight cards")
        << "gpu-server"
        << "standin"
        << "server.txt" << list(server(true)) << list(server(false)) << list(server(false))
        << QStringList();
    // An empty machine name stands for a tree without recorded DRM data; machines() then skips the
    // second snapshot.
    QTest::newRow("the same cards without any DRM")
        << ""
        << "standin"
        << "server.txt" << list(server(true, false)) << list(server(false, false))
        << list(server(false, false)) << QStringList();

    const QString arcHello = list({identity(0, "DG2 [Arc A770]", "intel", false, null),
                                   identity(1, "Battlemage G21 [Arc B580]", "intel", false, null)});
    // The A770 has no temperature; its energy counter gives 150 W once there
    // are two readings. The B580's package sensor, not its memory's.
    QTest::newRow("Intel discrete cards")
        << "intel-arc"
        << "none"
        << "" << arcHello
        << list({gpu(0, "DG2 [Arc A770]", "intel", false, null, null, null, null, null),
                 gpu(1, "Battlemage G21 [Arc B580]", "intel", false, null, null, null, "47", null)})
        << list({gpu(0, "DG2 [Arc A770]", "intel", false, null, null, null, null, "150"),
                 gpu(1, "Battlemage G21 [Arc B580]", "intel", false, null, null, null, "51.5",
                     "15")})
        << QStringList();

    // Shared by both laptop rows: the integrated Intel GPU must look the same whether or not NVML
    // answers for the card beside it.
    const QString igpu =
        gpu(0, "TigerLake-LP GT2 [Iris Xe Graphics]", "intel", true, null, null, null, null, null);
    const QString igpuHello =
        identity(0, "TigerLake-LP GT2 [Iris Xe Graphics]", "intel", true, null);
    QTest::newRow("laptop, DRM alone")
        << "hybrid-laptop"
        << "none"
        << ""
        << list({igpuHello,
                 identity(1, "AD107M [GeForce RTX 4060 Max-Q / Mobile]", "nvidia", false, null)})
        << list({igpu, gpu(1, "AD107M [GeForce RTX 4060 Max-Q / Mobile]", "nvidia", false, null,
                           null, null, null, null)})
        << list({igpu, gpu(1, "AD107M [GeForce RTX 4060 Max-Q / Mobile]", "nvidia", false, null,
                           null, null, null, null)})
        << QStringList();
    // The mobile card has no memory readings: both stay empty, the others stand.
    const QString mobile = gpu(1, "NVIDIA GeForce RTX 4060 Laptop GPU", "nvidia", false, null, null,
                               "12", "48", "9.9");
    QTest::newRow("laptop with NVML")
        << "hybrid-laptop"
        << "standin"
        << "laptop.txt"
        << list({igpuHello,
                 identity(1, "NVIDIA GeForce RTX 4060 Laptop GPU", "nvidia", false, null)})
        << list({igpu, mobile}) << list({igpu, mobile}) << QStringList();

    // Garbage in every field: a bounded name, clamped or empty readings.
    const QString filled = QString(96, u'x');
    // Used memory is held at the card's size and utilisation at 100, while temperature and power
    // are dropped. The name is expected at exactly 96 characters.
    const QString garbage =
        gpu(1, filled, "nvidia", false, "25757220864", "25757220864", "100", null, null);
    // Only the second card is taken over from NVML; the first keeps its DRM entry, with DRM's name
    // and no readings.
    QTest::newRow("garbage answers")
        << "nvidia-workstation"
        << "standin"
        << "garbage.txt"
        << list({workstationFromDrm(true).at(0),
                 identity(1, filled, "nvidia", false, "25757220864")})
        << list({workstationFromDrm(false).at(0), garbage})
        << list({workstationFromDrm(false).at(0), garbage}) << QStringList();
}

void TestLinuxGpus::machines()
{
    QFETCH(QString, machine);
    QFETCH(QString, library);
    QFETCH(QString, fixture);
    QFETCH(QString, hello);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QStringList, log);

    // Declared before the collector, so the counts start at zero and the library is still loaded
    // when they are read at the end.
    Standin standin;
    QVERIFY(standin.loaded());
    Standin::answerFor(fixture);
    const QString file = library == u"standin"   ? kStandin
                         : library == u"missing" ? QStringLiteral("/nonexistent/libnvidia-ml.so.1")
                                                 : QString();
    Machine recorded;
    QVERIFY(recorded.show(machine, 1));
    // Capturing starts before the collector exists, so that lines logged while it is being built
    // are included.
    LogCapture capture;
    {
        // The inner block ends the collector's life before the log and the shutdown count are
        // checked. The collector gets the recorded clock, so changing recorded.now moves its time
        // without waiting.
        LinuxCollector collector(recorded.root(), recorded.clock(), file);
        QCOMPARE(helloGpus(collector.hostInfo()), hello);
        const metrics::Sample one = collector.collect();
        QCOMPARE(sampleGpus(one), first);
        // The second snapshot appears under the same root, so the running collector meets changed
        // files as it would on a live machine. Without a machine there is nothing to switch.
        if (!machine.isEmpty())
            QVERIFY(recorded.show(machine, 2));
        recorded.now += 2.0;
        const metrics::Sample two = collector.collect();
        QCOMPARE(sampleGpus(two), second);
    }
    // The whole list is compared, so an unexpected extra line fails the row as much as a missing
    // one.
    QCOMPARE(capture.lines(), log);
    // Initialised once, shut down with the collector.
    if (library == u"standin") {
        QCOMPARE(standin.calls("nvmlInit_v2"), 1u);
        // A failed nvmlInit is not retried and must not be paired with a shutdown. A bad card
        // count comes after a successful init, so "negativecount.txt" still expects one shutdown.
        const bool initialised = fixture != u"driverfails.txt";
        QCOMPARE(standin.calls("nvmlShutdown"), initialised ? 1u : 0u);
    }
}

void TestLinuxGpus::cardFailsMidRun()
{
    Standin standin;
    QVERIFY(standin.loaded());
    Standin::answerFor(QStringLiteral("failsmidrun.txt"));
    Machine recorded;
    QVERIFY(recorded.show(QStringLiteral("nvidia-workstation"), 1));
    LogCapture capture;
    LinuxCollector collector(recorded.root(), recorded.clock(), kStandin);

    // The memory size is kept from before the failure, while used memory, which has to be read
    // anew, becomes null.
    const QString lost =
        gpu(1, "NVIDIA GeForce RTX 4090", "nvidia", false, "25757220864", null, null, null, null);
    const QString answering = list({a6000(false), rtx4090(false)});
    QCOMPARE(helloGpus(collector.hostInfo()), list({a6000(true), rtx4090(true)}));
    // Samples 2 and 3 find the card lost: its readings empty, its size and the
    // other card stay; then it answers again.
    const QStringList expected{answering, list({a6000(false), lost}), list({a6000(false), lost}),
                               answering, answering};
    // The machine stays on snapshot 1 throughout, so changes between samples come from the NVML
    // answers alone. Passes 0, 3 and 4 expect both cards answering, passes 1 and 2 the lost one.
    for (int i = 0; i < expected.size(); ++i) {
        recorded.now += 1.0;
        QCOMPARE(sampleGpus(collector.collect()), expected[i]);
    }
    // One line when it stops answering, one when it is back; none per sample.
    QCOMPARE(capture.lines(),
             (QStringList{"DEBUG: NVIDIA GPU NVIDIA GeForce RTX 4090 does not answer: GPU is "
                          "lost (15)",
                          "DEBUG: NVIDIA GPU NVIDIA GeForce RTX 4090 answers again"}));
}

// Each sample asks each card for each reading it supports once, and nothing
// else: no loading, no card lookups, no names.
void TestLinuxGpus::callsPerSample()
{
    Standin standin;
    QVERIFY(standin.loaded());
    Standin::answerFor(QStringLiteral("workstation.txt"));
    Machine recorded;
    QVERIFY(recorded.show(QStringLiteral("nvidia-workstation"), 1));
    constexpr unsigned kSamples = 20;
    {
        LinuxCollector collector(recorded.root(), recorded.clock(), kStandin);
        // The result is not needed, but the call itself takes one round of readings and so belongs
        // in the count.
        collector.hostInfo();
        for (unsigned i = 0; i < kSamples; ++i) {
            recorded.now += 1.0;
            collector.collect();
        }
        // 20 samples and the host description make 21 rounds, so two cards give 42 calls for each
        // reading that both support.
        const unsigned rounds = kSamples + 1; // and the host description
        QCOMPARE(standin.calls("nvmlInit_v2"), 1u);
        QCOMPARE(standin.calls("nvmlDeviceGetCount_v2"), 1u);
        // Handle, bus address and name are fetched once per card, so these counts stay at two
        // however many samples follow.
        QCOMPARE(standin.calls("nvmlDeviceGetHandleByIndex_v2"), 2u);
        QCOMPARE(standin.calls("nvmlDeviceGetPciInfo_v3"), 2u);
        QCOMPARE(standin.calls("nvmlDeviceGetName"), 2u);
        QCOMPARE(standin.calls("nvmlDeviceGetUtilizationRates"), 2 * rounds);
        QCOMPARE(standin.calls("nvmlDeviceGetMemoryInfo"), 2 * rounds);
        QCOMPARE(standin.calls("nvmlDeviceGetTemperature"), 2 * rounds);
        // The A6000 said once that it has no power reading, and is not asked again.
        QCOMPARE(standin.calls("nvmlDeviceGetPowerUsage"), rounds + 1);
        // Still zero while the collector lives; the count after the block shows that its
        // destruction makes the one call.
        QCOMPARE(standin.calls("nvmlShutdown"), 0u);
    }
    QCOMPARE(standin.calls("nvmlShutdown"), 1u);
}

void TestLinuxGpus::pciAddresses_data()
{
    // Input fields are hexadecimal and the expected ones decimal, so a parser that read them as
    // decimal would be caught: "65" must become 101, "0E" 14 and "1F" 31.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address"); // domain:bus:device.function, or "-"

    // The trailing newline, as read from a sysfs file, must be tolerated.
    QTest::newRow("as sysfs writes it") << "0000:01:00.0\n"
                                        << "0:1:0.0";
    QTest::newRow("NVML's eight domain digits") << "00000000:65:00.0"
                                                << "0:101:0.0";
    QTest::newRow("upper case, last device and function") << "0001:0E:1F.7"
                                                          << "1:14:31.7";
    QTest::newRow("no function") << "0000:01:00"
                                 << "-";
    // Hexadecimal 20 is 32, one more than a five-bit device number can hold. The function below
    // has three bits and ends at 7.
    QTest::newRow("device beyond 31") << "0000:01:20.0"
                                      << "-";
    QTest::newRow("function beyond 7") << "0000:01:00.8"
                                       << "-";
    // The value would be zero, so it is the length alone that gets this refused.
    QTest::newRow("nine domain digits") << "000000000:01:00.0"
                                        << "-";
    QTest::newRow("not hex") << "0000:0g:00.0"
                             << "-";
    QTest::newRow("empty field") << "0000::00.0"
                                 << "-";
    QTest::newRow("empty") << ""
                           << "-";
}

void TestLinuxGpus::pciAddresses()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    const std::optional<collect::PciAddress> got = collect::parsePciAddress(text);
    // A refused text becomes "-", which no parsed address can look like, so one string comparison
    // covers both outcomes.
    const QString shown = got ? QStringLiteral("%1:%2:%3.%4")
                                    .arg(got->domain)
                                    .arg(got->bus)
                                    .arg(got->device)
                                    .arg(got->function)
                              : QStringLiteral("-");
    QCOMPARE(shown, address);
}

// Needs no display, as only a QCoreApplication is created. The moc include below is required
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestLinuxGpus)
#include "tst_linuxgpus.moc"
