#include "metrics/node/cpufreq.h"
#include "metrics/node/cpustat.h"
#include "metrics/node/kernelstats.h"
#include "metrics/node/loadavg.h"
#include "metrics/node/memory.h"
#include "metrics/node/pressure.h"
#include "metrics/node/timex.h"
#include "metrics/procparsers.h"

#include "tests/support/serieskey.h"
#include "tests/support/testdata.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <cmath>

Q_DECLARE_METATYPE(metrics::node::ClockDiscipline)

using namespace metrics;
using namespace metrics::node;

namespace {

QByteArray recorded(const QString& path)
{
    return testData(QStringLiteral("node/kernel/") + path);
}

// Every series as "stem{name=value,...} value", in order.
QStringList shown(const MetricFamilies& families)
{
    QStringList lines;
    for (const MetricFamily& family : families)
        for (const MetricSeries& series : family.series) {
            const QString line = seriesKey(family, series);
            // Whole numbers in full, as the exposition writes counts.
            const double value = series.value;
            lines.append(line + u' ' +
                         (value == std::trunc(value) && std::fabs(value) < 1e15
                              ? QString::number(qint64(value))
                              : QString::number(value, 'g', QLocale::FloatingPointShortest)));
        }
    return lines;
}

// What the exposition needs of families read for a scrape: names it can
// write, each family once and with a series (an empty one would still
// stand in for the sample's families), no two series alike.
void verifyWellFormed(const MetricFamilies& families)
{
    static const QRegularExpression name(QStringLiteral("^[a-zA-Z_][a-zA-Z0-9_]*$"));
    QSet<QByteArray> stems;
    for (const MetricFamily& family : families) {
        QVERIFY2(name.match(QString::fromLatin1(family.stem)).hasMatch(), family.stem);
        QVERIFY2(!stems.contains(family.stem), family.stem);
        stems.insert(family.stem);
        QVERIFY2(!family.series.isEmpty(), family.stem);
        QSet<QString> labelSets;
        for (const MetricSeries& series : family.series) {
            QString labels;
            for (const MetricLabel& label : series.labels) {
                QVERIFY2(name.match(QString::fromLatin1(label.name)).hasMatch(), label.name);
                labels += QString::fromLatin1(label.name) + u'=' + label.value + u'\n';
            }
            QVERIFY2(!labelSets.contains(labels), family.stem);
            labelSets.insert(labels);
        }
    }
}

} // namespace

class TestNodeKernel : public QObject
{
    Q_OBJECT

private slots:
    void statRecorded();
    void statOdd();
    void statWithoutTicks();
    void loadAvg_data();
    void loadAvg();
    void pressure();
    void meminfoRecorded();
    void meminfoOdd();
    void vmstat_data();
    void vmstat();
    void scaling();
    void kernelTables_data();
    void kernelTables();
    void uname();
    void timex_data();
    void timex();
    void nothingFromNothing();
};

void TestNodeKernel::statRecorded()
{
    // This machine's /proc/stat: 15 CPUs at 100 ticks a second, no guests.
    MetricFamilies out;
    addStatFamilies(recorded(QStringLiteral("proc/stat")), 100, out);
    verifyWellFormed(out);
    const QStringList lines = shown(out);
    // The "cpu" line of all of them is not a CPU of its own.
    QCOMPARE(findFamily(out, "cpu_seconds_total")->series.size(), 15 * 8);
    QCOMPARE(findFamily(out, "cpu_seconds_total")->type, MetricType::Counter);
    QCOMPARE(findFamily(out, "cpu_guest_seconds_total")->series.size(), 15 * 2);
    // "cpu0 619499 253 39854 481552 616 0 6624 46 0 0"
    for (const char* expected :
         {"cpu_seconds_total{cpu=0,mode=user} 6194.99", "cpu_seconds_total{cpu=0,mode=nice} 2.53",
          "cpu_seconds_total{cpu=0,mode=system} 398.54",
          "cpu_seconds_total{cpu=0,mode=idle} 4815.52", "cpu_seconds_total{cpu=0,mode=iowait} 6.16",
          "cpu_seconds_total{cpu=0,mode=irq} 0", "cpu_seconds_total{cpu=0,mode=softirq} 66.24",
          "cpu_seconds_total{cpu=0,mode=steal} 0.46", "cpu_guest_seconds_total{cpu=0,mode=user} 0",
          "cpu_guest_seconds_total{cpu=0,mode=nice} 0",
          "cpu_seconds_total{cpu=1,mode=user} 6233.01", "context_switches_total 114274719",
          "intr_total 80056080", "forks_total 1589112", "procs_running 1", "procs_blocked 0",
          "boot_time_seconds 1798967287"})
        QVERIFY2(lines.contains(QLatin1String(expected)), expected);
    QCOMPARE(findFamily(out, "procs_running")->type, MetricType::Gauge);
}

void TestNodeKernel::statOdd()
{
    // A repeated CPU, lines too short, a sign, a counter past 64 bits, more
    // columns than today's kernels write, and counters that are no numbers.
    MetricFamilies out;
    addStatFamilies(recorded(QStringLiteral("odd/stat")), 10, out);
    verifyWellFormed(out);
    const QStringList expected = {
        // cpu0: its first line, guest and guest_nice past the eight modes,
        // the columns after them not read.
        "cpu_seconds_total{cpu=0,mode=user} 10",
        "cpu_seconds_total{cpu=0,mode=nice} 2",
        "cpu_seconds_total{cpu=0,mode=system} 3",
        "cpu_seconds_total{cpu=0,mode=idle} 40",
        "cpu_seconds_total{cpu=0,mode=iowait} 0.5",
        "cpu_seconds_total{cpu=0,mode=irq} 0",
        "cpu_seconds_total{cpu=0,mode=softirq} 0.6",
        "cpu_seconds_total{cpu=0,mode=steal} 0.7",
        // cpu2 and cpu3: only the modes their lines have.
        "cpu_seconds_total{cpu=2,mode=user} 0.1",
        "cpu_seconds_total{cpu=2,mode=nice} 0.2",
        "cpu_seconds_total{cpu=2,mode=system} 0.3",
        "cpu_seconds_total{cpu=2,mode=idle} 0.4",
        "cpu_seconds_total{cpu=3,mode=user} 0.1",
        "cpu_seconds_total{cpu=3,mode=nice} 0.2",
        "cpu_seconds_total{cpu=3,mode=system} 0.3",
        "cpu_seconds_total{cpu=3,mode=idle} 0.4",
        "cpu_seconds_total{cpu=3,mode=iowait} 0.5",
        // cpu4: a counter past 64 bits counts 0, as the sample has it.
        "cpu_seconds_total{cpu=4,mode=user} 0",
        "cpu_seconds_total{cpu=4,mode=nice} 0.2",
        "cpu_seconds_total{cpu=4,mode=system} 0.3",
        "cpu_seconds_total{cpu=4,mode=idle} 0.4",
        "cpu_seconds_total{cpu=4,mode=iowait} 0.5",
        "cpu_seconds_total{cpu=4,mode=irq} 0.6",
        "cpu_seconds_total{cpu=4,mode=softirq} 0.7",
        "cpu_seconds_total{cpu=4,mode=steal} 0.8",
        "cpu_guest_seconds_total{cpu=0,mode=user} 8",
        "cpu_guest_seconds_total{cpu=0,mode=nice} 0.9",
        "cpu_guest_seconds_total{cpu=4,mode=user} 0.9",
        "cpu_guest_seconds_total{cpu=4,mode=nice} 1",
        // ctxt, btime and processes cannot be read.
        "intr_total 123456789012",
        "procs_running 3",
        "procs_blocked 1",
    };
    QCOMPARE(shown(out), expected);
}

void TestNodeKernel::statWithoutTicks()
{
    // Without the clock's rate, ticks say no seconds; the counters stand.
    MetricFamilies out;
    addStatFamilies(recorded(QStringLiteral("proc/stat")), 0, out);
    QVERIFY(!findFamily(out, "cpu_seconds_total"));
    QVERIFY(!findFamily(out, "cpu_guest_seconds_total"));
    QVERIFY(findFamily(out, "context_switches_total"));
}

void TestNodeKernel::loadAvg_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected"); // load1 load5 load15 tasks, "-" for none

    QTest::newRow("recorded") << recorded(QStringLiteral("proc/loadavg"))
                              << QStringLiteral("2.75 5.83 4.85 291");
    QTest::newRow("idle") << QByteArray("0.00 0.01 0.05 1/1 1\n")
                          << QStringLiteral("0 0.01 0.05 1");
    QTest::newRow("no tasks field") << QByteArray("1 2 3") << QStringLiteral("1 2 3 -");
    QTest::newRow("tasks no number") << QByteArray("1 2 3 4/x 9") << QStringLiteral("1 2 3 -");
    QTest::newRow("tasks signed") << QByteArray("1 2 3 4/+5 9") << QStringLiteral("1 2 3 -");
    QTest::newRow("no running") << QByteArray("1 2 3 /5 9") << QStringLiteral("1 2 3 -");
    QTest::newRow("tasks past 64 bits")
        << QByteArray("1 2 3 4/18446744073709551616 9") << QStringLiteral("1 2 3 -");
    QTest::newRow("two averages") << QByteArray("1 2") << QStringLiteral("- - - -");
    QTest::newRow("words") << QByteArray("a b c 1/2 3") << QStringLiteral("- - - -");
    QTest::newRow("infinite") << QByteArray("inf 1 2 3/4 5") << QStringLiteral("- - - -");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("- - - -");
}

void TestNodeKernel::loadAvg()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    const LoadAvg load = parseLoadAvg(QString::fromLatin1(text));
    QStringList got;
    for (int i = 0; i < 3; ++i)
        got.append(load.loads ? QString::number((*load.loads)[i]) : QStringLiteral("-"));
    got.append(load.tasks ? QString::number(*load.tasks) : QStringLiteral("-"));
    QCOMPARE(got.join(u' '), expected);

    MetricFamilies out;
    addLoadFamilies(load, out);
    verifyWellFormed(out);
    QCOMPARE(out.size(), load.loads ? 3 : 0);
    if (load.loads)
        QCOMPARE(shown(out).first(), QStringLiteral("load1 ") + got.first());
}

void TestNodeKernel::pressure()
{
    // This machine's files, microseconds in seconds; the system's cpu file
    // has a "full" line, always 0, that says nothing.
    MetricFamilies out;
    addPressureFamilies(PressureResource::Cpu, recorded(QStringLiteral("proc/pressure/cpu")), out);
    addPressureFamilies(PressureResource::Memory, recorded(QStringLiteral("proc/pressure/memory")),
                        out);
    addPressureFamilies(PressureResource::Io, recorded(QStringLiteral("proc/pressure/io")), out);
    verifyWellFormed(out);
    QCOMPARE(shown(out), QStringList({
                             "pressure_cpu_waiting_seconds_total 2995.517082",
                             "pressure_memory_waiting_seconds_total 7.086352",
                             "pressure_memory_stalled_seconds_total 0.680528",
                             "pressure_io_waiting_seconds_total 49.641806",
                             "pressure_io_stalled_seconds_total 28.862863",
                         }));
    for (const MetricFamily& family : out)
        QCOMPARE(family.type, MetricType::Counter);

    // An older kernel's memory file without the "full" line, and one with
    // words for its totals.
    MetricFamilies odd;
    addPressureFamilies(PressureResource::Memory,
                        "some avg10=0.00 avg60=0.00 avg300=0.00 total=1500000\n", odd);
    addPressureFamilies(PressureResource::Io, "some avg10=1 total=lots\nfull avg10=0.00 total=-5\n",
                        odd);
    QCOMPARE(shown(odd), QStringList({"pressure_memory_waiting_seconds_total 1.5"}));
}

void TestNodeKernel::meminfoRecorded()
{
    // This machine's: every line a family, kibibytes in bytes.
    const QByteArray text = recorded(QStringLiteral("proc/meminfo"));
    MetricFamilies out;
    addMeminfoFamilies(text, out);
    verifyWellFormed(out);
    QCOMPARE(out.size(), text.count('\n'));
    const QStringList lines = shown(out);
    for (const char* expected :
         {"memory_MemTotal_bytes 25270341632", "memory_Active_anon_bytes 98304",
          "memory_HugePages_Total 0", "memory_Hugepagesize_bytes 2097152",
          "memory_DirectMap4k_bytes 23068672"})
        QVERIFY2(lines.contains(QLatin1String(expected)), expected);
    // The sample's figures come from the same reading of the lines.
    QCOMPARE(proc::parseMeminfo(QString::fromLatin1(text)).totalBytes.value_or(0),
             quint64(25270341632ULL));
}

void TestNodeKernel::meminfoOdd()
{
    MetricFamilies out;
    addMeminfoFamilies(recorded(QStringLiteral("odd/meminfo")), out);
    verifyWellFormed(out);
    // Left out: a key with a blank, a repeated key (MemTotal, and
    // Active_anon after Active(anon)), unpaired parentheses, words, a figure
    // past 64 bits, no key, no value. A newer kernel's extra column is not read.
    QCOMPARE(shown(out), QStringList({
                             "memory_MemTotal_bytes 1024000",
                             "memory_Active_anon_bytes 2048",
                             "memory_HugePages_Total 4",
                             "memory_NewField_file_bytes 8192",
                         }));
}

void TestNodeKernel::vmstat_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expected");

    // node_exporter's fields of this machine's 199, as it shows them here.
    QTest::newRow("recorded") << recorded(QStringLiteral("proc/vmstat"))
                              << QStringList({"vmstat_pgpgin 18096441", "vmstat_pgpgout 287713876",
                                              "vmstat_pswpin 0", "vmstat_pswpout 0",
                                              "vmstat_pgfault 2239094647",
                                              "vmstat_pgmajfault 34516", "vmstat_oom_kill 0"});
    // Its pattern takes any page fault field and any name starting with the
    // others; a repeated field, one without a number and one whose name
    // cannot be a metric's are left out.
    QTest::newRow("odd") << recorded(QStringLiteral("odd/vmstat"))
                         << QStringList({"vmstat_pgpgin 1", "vmstat_pgmajfault 3",
                                         "vmstat_pg_other_fault 4", "vmstat_oom_kill_extra 6"});
    QTest::newRow("empty") << QByteArray() << QStringList();
}

void TestNodeKernel::vmstat()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);
    MetricFamilies out;
    addVmstatFamilies(text, out);
    verifyWellFormed(out);
    QCOMPARE(shown(out), expected);
}

void TestNodeKernel::scaling()
{
    QCOMPARE(parseKilohertz("2400000\n").value_or(0), 2.4e9);
    QVERIFY(!parseKilohertz("<unknown>\n"));
    QVERIFY(!parseKilohertz("-1\n"));
    QVERIFY(!parseKilohertz(""));

    // A CPU given twice counts once; a file that gave nothing leaves its series out.
    MetricFamilies out;
    addScalingFamilies({{0, 2.4e9, 8e8, 3.5e9}, {1, 1.2e9, std::nullopt, 3.5e9}, {0, 1, 1, 1}},
                       out);
    verifyWellFormed(out);
    QCOMPARE(shown(out), QStringList({
                             "cpu_scaling_frequency_hertz{cpu=0} 2400000000",
                             "cpu_scaling_frequency_hertz{cpu=1} 1200000000",
                             "cpu_scaling_frequency_min_hertz{cpu=0} 800000000",
                             "cpu_scaling_frequency_max_hertz{cpu=0} 3500000000",
                             "cpu_scaling_frequency_max_hertz{cpu=1} 3500000000",
                         }));
    // No limits read at all: no family for them, not even an empty one.
    MetricFamilies current;
    addScalingFamilies({{3, 1e9, std::nullopt, std::nullopt}}, current);
    QCOMPARE(current.size(), 1);
}

void TestNodeKernel::kernelTables_data()
{
    QTest::addColumn<QByteArray>("fileNr");
    QTest::addColumn<QByteArray>("entropy");
    QTest::addColumn<QByteArray>("pidMax");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("recorded") << recorded(QStringLiteral("proc/sys/fs/file-nr"))
                              << recorded(QStringLiteral("proc/sys/kernel/random/entropy_avail"))
                              << recorded(QStringLiteral("proc/sys/kernel/pid_max"))
                              << QStringList(
                                     {"filefd_allocated 784", "filefd_maximum 9223372036854776000",
                                      "entropy_available_bits 256", "entropy_pool_size_bits 256",
                                      "processes_pids 3", "processes_threads 291",
                                      "processes_max_processes 32768",
                                      "processes_max_threads 192666"});
    QTest::newRow("odd") << QByteArray("12 0") << QByteArray("many\n") << QByteArray("\n")
                         << QStringList({"entropy_pool_size_bits 256", "processes_pids 3",
                                         "processes_threads 291", "processes_max_threads 192666"});
    QTest::newRow("blanks, a limit past 64 bits")
        << QByteArray("  12 0 18446744073709551616\n") << QByteArray("256") << QByteArray("-1")
        << QStringList({"filefd_allocated 12", "entropy_available_bits 256",
                        "entropy_pool_size_bits 256", "processes_pids 3", "processes_threads 291",
                        "processes_max_threads 192666"});
}

void TestNodeKernel::kernelTables()
{
    QFETCH(QByteArray, fileNr);
    QFETCH(QByteArray, entropy);
    QFETCH(QByteArray, pidMax);
    QFETCH(QStringList, expected);
    MetricFamilies out;
    addFilefdFamilies(fileNr, out);
    addEntropyFamilies(entropy, recorded(QStringLiteral("proc/sys/kernel/random/poolsize")), out);
    addProcessFamilies(ProcessCounts{3, 291}, pidMax,
                       recorded(QStringLiteral("proc/sys/kernel/threads-max")), out);
    verifyWellFormed(out);
    QCOMPARE(shown(out), expected);
}

void TestNodeKernel::uname()
{
    const QByteArray version = recorded(QStringLiteral("proc/sys/kernel/version"));
    QCOMPARE(parseKernelName(version),
             QStringLiteral("#1 SMP PREEMPT_DYNAMIC Tue Jan  1 00:00:00 UTC 1980"));
    QCOMPARE(parseKernelName("Linux\nmore\n"), QStringLiteral("Linux"));
    QVERIFY(!parseKernelName("\n"));
    QVERIFY(!parseKernelName(""));

    // Labels in node_exporter's order; a name not known, or empty, is left out.
    SystemNames names{QStringLiteral("Linux"),
                      QStringLiteral("7.3.0"),
                      parseKernelName(version),
                      QStringLiteral("x86_64"),
                      QString(),
                      std::nullopt};
    MetricFamilies out;
    addUnameFamily(names, out);
    verifyWellFormed(out);
    QCOMPARE(shown(out),
             QStringList({"uname_info{machine=x86_64,release=7.3.0,sysname=Linux,version=#1 SMP "
                          "PREEMPT_DYNAMIC Tue Jan  1 00:00:00 UTC 1980} 1"}));
    MetricFamilies none;
    addUnameFamily(SystemNames{}, none);
    QVERIFY(none.isEmpty());
}

void TestNodeKernel::timex_data()
{
    QTest::addColumn<ClockDiscipline>("clock");
    QTest::addColumn<QStringList>("expected"); // some of the series

    // This machine's clock: not synchronized (TIME_ERROR, STA_UNSYNC), the
    // kernel's 16 s error limits, 100 ticks a second.
    ClockDiscipline unsynchronized;
    unsynchronized.state = kTimeError;
    unsynchronized.status = 0x40;
    unsynchronized.maxError = 16000000;
    unsynchronized.estError = 16000000;
    unsynchronized.constant = 2;
    unsynchronized.tick = 10000;
    QTest::newRow("this machine")
        << unsynchronized
        << QStringList({"timex_offset_seconds 0", "timex_frequency_adjustment_ratio 1",
                        "timex_maxerror_seconds 16", "timex_estimated_error_seconds 16",
                        "timex_status 64", "timex_sync_status 0", "timex_loop_time_constant 2",
                        "timex_tick_seconds 0.01"});

    // Synchronized by NTP: offsets in microseconds, the frequency 10 ppm fast.
    ClockDiscipline micro;
    micro.state = 0;
    micro.status = 0x1; // STA_PLL
    micro.offset = -1500;
    micro.frequency = 10 * 65536;
    micro.jitter = 250;
    micro.jitterCount = 7;
    micro.tai = 37;
    QTest::newRow("microseconds")
        << micro
        << QStringList({"timex_offset_seconds -0.0015", "timex_frequency_adjustment_ratio 1.00001",
                        "timex_sync_status 1", "timex_pps_jitter_seconds 0.00025",
                        "timex_pps_jitter_total 7", "timex_tai_offset_seconds 37"});

    // With STA_NANO the offsets are in nanoseconds.
    ClockDiscipline nano = micro;
    nano.status = 0x1 | kStatusNano;
    QTest::newRow("nanoseconds") << nano
                                 << QStringList({"timex_offset_seconds -0.0000015",
                                                 "timex_pps_jitter_seconds 0.00000025"});
}

void TestNodeKernel::timex()
{
    QFETCH(ClockDiscipline, clock);
    QFETCH(QStringList, expected);
    MetricFamilies out;
    addTimexFamilies(clock, out);
    verifyWellFormed(out);
    QCOMPARE(out.size(), 17);
    const QStringList lines = shown(out);
    for (const QString& line : expected) {
        const QString stem = line.section(u' ', 0, 0);
        const double want = line.section(u' ', 1).toDouble();
        const MetricFamily* family = findFamily(out, stem.toLatin1());
        QVERIFY2(family, qPrintable(stem));
        QVERIFY2(qFuzzyCompare(1 + family->series.first().value, 1 + want), qPrintable(line));
    }
    for (const MetricFamily& family : out)
        QCOMPARE(family.type,
                 family.stem.endsWith("_total") ? MetricType::Counter : MetricType::Gauge);
}

void TestNodeKernel::nothingFromNothing()
{
    // A machine without the file: no family at all, since even an empty one
    // would stand in for the sample's.
    MetricFamilies out;
    addStatFamilies({}, 100, out);
    addLoadFamilies(parseLoadAvg({}), out);
    addPressureFamilies(PressureResource::Cpu, {}, out);
    addMeminfoFamilies({}, out);
    addVmstatFamilies({}, out);
    addScalingFamilies({}, out);
    addFilefdFamilies({}, out);
    addEntropyFamilies({}, {}, out);
    addProcessFamilies({}, {}, {}, out);
    QVERIFY2(out.isEmpty(), qPrintable(shown(out).join(u'\n')));
}

QTEST_APPLESS_MAIN(TestNodeKernel)
#include "tst_nodekernel.moc"
