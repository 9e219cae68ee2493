/*
 * Compares the exact text that console::format and console::formatBytes return for host records,
 * samples and byte counts. Most tests set a few fields, format a whole header or block, and pick
 * out the lines they care about by prefix or by position, so a change to a label or to the order
 * of lines reaches many of them. Two full examples serve both the plain tests and the runs under
 * foreign locales. The time zone and the default locale belong to the whole process, so a test
 * changes them through scoped objects, which must be in place before it formats.
 */
#include "examplerecords.h"
#include "metrics/console.h"

#include <QLocale>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace metrics;

namespace {

// Labels are padded to ten columns, so "GPU 0" is followed by five blanks. The text ends without a
// newline, and the formatter's result must do so too.
const QString kHeaderExample = QStringLiteral("Host      studio-3\n"
                                              "OS        macOS Sonoma (14.4) (23.4.0, arm64)\n"
                                              "CPU       Apple M1, 8 logical cores\n"
                                              "Memory    16.0 GiB\n"
                                              "GPU 0     Apple M1 [apple, integrated]  n/a");

// The first line shows local time, so this text holds only while the zone from kOneHourAhead is
// set. The literal is broken inside the GPU line; "power n/a" is still one piece of output.
const QString kBlockExample = QStringLiteral(
    "---- 2025-03-14 10:26:53.589  seq 42\n"
    "CPU       4.8%  temp 48.3 C  load 1.52 1.61 1.70\n"
    "  core   0  12.5%  |  core   1   3.1%  |  core   2   0.0%  |  core   3  10.0%\n"
    "  core   4   2.0%  |  core   5   1.0%  |  core   6   0.5%  |  core   7   7.3%\n"
    "Memory    11.3 GiB / 16.0 GiB (70.6%)  swap 584.0 MiB / 2.0 GiB (28.5%)\n"
    "GPU 0     Apple M1 [apple, integrated]  util 6.2%  mem 1.0 GiB / n/a  temp 45.0 C  power "
    "n/a\n"
    "Volume    / (apfs)  107.7 GiB / 460.4 GiB (23.4%)\n"
    "Disk      disk0  read 20.0 KiB/s  write 1.5 MiB/s  busy n/a\n"
    "Net       en0  rx 5.1 KiB/s  tx 812 B/s\n"
    "Net       en1  rx n/a  tx n/a\n"
    "System    uptime 4d 03:02:01  processes 612");

// Empty parts are kept, so a newline at the end of a block would show up as one more, empty line
// in the comparisons of line counts.
QStringList linesOf(const QString& text)
{
    return text.split(QLatin1Char('\n'));
}

// The block's lines that start with the given label text.
QStringList linesStartingWith(const QString& text, const QString& prefix)
{
    // Stays empty when nothing matches. Tests compare the whole list with the expected one, which
    // catches a missing line and a repeated one alike.
    QStringList found;
    for (const QString& line : linesOf(text))
        if (line.startsWith(prefix))
            found.append(line);
    return found;
}

// Swaps the default locale for the length of a scope. The member saved is built by QLocale's
// default constructor, which takes the current default, and members are initialised before the
// constructor body runs, so it holds the old locale when setDefault replaces it. The destructor
// also runs when a failed QCOMPARE returns early, so a failure does not leave the locale to later
// tests.
class ScopedDefaultLocale
{
public:
    explicit ScopedDefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~ScopedDefaultLocale() { QLocale::setDefault(saved); }
    // A copy would have a destructor of its own and set the default locale once more, at the end
    // of a different scope.
    ScopedDefaultLocale(const ScopedDefaultLocale&) = delete;
    ScopedDefaultLocale& operator=(const ScopedDefaultLocale&) = delete;

private:
    QLocale saved;
};

} // namespace

// Single lines are tested through the full format call, so their expected strings include the
// label padding. Rows mostly leave unrelated fields unset and rely on the n/a placeholders for
// them.
class TestConsole : public QObject
{
    Q_OBJECT

private slots:
    void headerExample();
    void headerVariants_data();
    void headerVariants();
    void blockExample();
    void blockOfNothing();
    void hardwareLines();
    void usageLines();
    void formatBytes_data();
    void formatBytes();
    void coreGrouping_data();
    void coreGrouping();
    void coreEntry_data();
    void coreEntry();
    void cpuLine_data();
    void cpuLine();
    void usage_data();
    void usage();
    void gpuLine_data();
    void gpuLine();
    void rates_data();
    void rates();
    void uptime_data();
    void uptime();
    void placeholdersInValues();
    void controlCharactersShowAsEscapes_data();
    void controlCharactersShowAsEscapes();
    void localeIndependent_data();
    void localeIndependent();
};

void TestConsole::headerExample()
{
    QCOMPARE(console::format(examples::host()), kHeaderExample);
}

void TestConsole::headerVariants_data()
{
    QTest::addColumn<HostInfo>("info");
    QTest::addColumn<QString>("expected");

    // Unset texts leave the fixed punctuation in place, hence the bare " (, )" after OS. A core
    // count of 0 prints as a number, while missing memory prints as n/a.
    QTest::newRow("nothing known") << HostInfo{}
                                   << "Host      \nOS         (, )\nCPU       , 0 logical cores\n"
                                      "Memory    n/a";

    HostInfo twoGpus;
    twoGpus.host = QStringLiteral("rig");
    twoGpus.memoryTotalBytes = 1024;
    GpuSample discrete;
    discrete.index = 0;
    discrete.name = QStringLiteral("GeForce RTX 4090");
    discrete.vendor = GpuVendor::Nvidia;
    // 25757220864 / 1073741824 is about 23.99, which prints as 24.0 with one decimal.
    discrete.memTotalBytes = 25757220864ull;
    GpuSample odd;
    odd.index = 1;
    odd.name = QStringLiteral("Mystery");
    // The number 9, cast to the enum, has to print as "unknown". The integrated mark is added
    // after it regardless of the vendor.
    odd.vendor = static_cast<GpuVendor>(9);
    odd.integrated = true;
    twoGpus.gpus = {discrete, odd};
    QTest::newRow("two gpus") << twoGpus
                              << "Host      rig\nOS         (, )\nCPU       , 0 logical cores\n"
                                 "Memory    1.0 KiB\n"
                                 "GPU 0     GeForce RTX 4090 [nvidia]  24.0 GiB\n"
                                 "GPU 1     Mystery [unknown, integrated]  n/a";

    HostInfo controls;
    // Control characters turn into a backslash, an x and two lower-case hex digits. Unescaped, the
    // newline in the os field below would break the OS line in two. The doubled backslashes in the
    // expected text are single ones in the output.
    controls.host = QStringLiteral("box\x1b]0;owned\x07");
    controls.os = QStringLiteral("Linux\n");
    controls.cpuModel = QStringLiteral("CPU\r");
    QTest::newRow("control characters in the description")
        << controls
        << "Host      box\\x1b]0;owned\\x07\nOS        Linux\\x0a (, )\n"
           "CPU       CPU\\x0d, 0 logical cores\nMemory    n/a";
}

void TestConsole::headerVariants()
{
    QFETCH(HostInfo, info);
    QFETCH(QString, expected);
    QCOMPARE(console::format(info), expected);
}

void TestConsole::blockExample()
{
    // Has to come before the format call, since the time is turned into local time there.
    examples::ScopedTimeZone tz(examples::kOneHourAhead);
    QCOMPARE(console::format(examples::sample()), kBlockExample);
}

void TestConsole::blockOfNothing()
{
    // An empty sample still gives five lines. Memory, GPU and system keep placeholders, while
    // cores, load, volumes, disks and interfaces leave no trace. The missing time leaves three
    // blanks between the dashes and "seq".
    QCOMPARE(console::format(Sample{}), QStringLiteral("----   seq 0\n"
                                                       "CPU       n/a  temp n/a\n"
                                                       "Memory    n/a / n/a  swap n/a / n/a\n"
                                                       "GPU       none detected\n"
                                                       "System    uptime n/a  processes n/a"));
}

// Fans, batteries, power, sensors and electrical inputs come after the
// GPUs, a line each (the sensors and the inputs four to a line, each input
// in its unit), an alarm marked where the chip raises it, and only where the
// machine has them.
void TestConsole::hardwareLines()
{
    Sample sample;
    // The baseline comes from the same sample before any hardware is added. The last check removes
    // the new lines and compares the rest with it.
    const QStringList before = console::format(sample).split(u'\n');
    examples::addHardware(sample);
    // Three more readings bring the temperatures to six, enough to spill over: four on the first
    // line and two on the second.
    for (int i = 0; i < 3; ++i)
        sample.temperatures.append(
            {QStringLiteral("coretemp Core %1").arg(i), 50.0 + i, std::nullopt});
    QStringList lines = console::format(sample).split(u'\n');
    // indexOf gives -1 when the line is not there, which becomes 0 here and fails the check below
    // instead of comparing from a wrong place.
    const qsizetype at = before.indexOf(QStringLiteral("GPU       none detected")) + 1;
    QVERIFY(at > 0);
    // Nine lines: two fans, two batteries, one for power, two for six temperatures and two for
    // seven electrical inputs. The second fan has an alarm but no reading, so the mark must not
    // depend on a value being present.
    QCOMPARE(
        lines.mid(at, 9),
        (QStringList{
            "Fan       thinkpad fan1  2900 RPM (min 300 RPM, max 5200 RPM)",
            "Fan       nct6798 fan2  n/a  ALARM",
            "Battery   BAT0  81.3%  discharging  power 8.1 W  empty in 5:00  full in n/a  "
            "cycles 212  health 87.7%",
            "Battery   BAT1  n/a  not_charging  power n/a  empty in n/a  full in n/a  "
            "cycles n/a  health n/a",
            "Power     mains no  CPU package 12.3 W  system n/a",
            "Temp      k10temp Tctl 61.5 C  |  nvme Composite 38.9 C  ALARM  |  nvme Composite 2 "
            "n/a  |  coretemp Core 0 50.0 C",
            "Temp      coretemp Core 1 51.0 C  |  coretemp Core 2 52.0 C",
            "Electric  nct6798 Vcore 1.184 V  |  nct6798 +12V 11.900 V  ALARM  |  nct6798 Vbat "
            "n/a  |  ina3221 CH1 5.020 V",
            "Electric  ina3221 CH1 0.457 A  |  amdgpu PPT 35.250 W  |  amdgpu energy1 "
            "123456.789 J",
        }));
    // Everything else as before.
    lines.remove(at, 9);
    QCOMPARE(lines, before);
}

// After the system line: the five busiest groups of those that hold no
// other listed group, then the five busiest processes, names shown safe.
void TestConsole::usageLines()
{
    Sample sample;
    const QStringList before = console::format(sample).split(u'\n');
    examples::addUsage(sample);
    // Four more processes without readings overfill the list. The limit of five lines lets in pids
    // 100 and 101 and cuts off 102 and 103.
    for (int i = 0; i < 4; ++i) {
        ProcessSample extra;
        extra.pid = 100 + i;
        extra.name = QStringLiteral("worker");
        extra.user = QStringLiteral("ana");
        sample.topProcesses.append(extra);
    }
    const QStringList lines = console::format(sample).split(u'\n');
    // The old block must be an unchanged prefix of the new one, which shows that usage is added at
    // the end and alters nothing above it.
    QCOMPARE(lines.mid(0, before.size()), before);
    QCOMPARE(lines.mid(before.size()),
             (QStringList{
                 "Group     machine.slice/libpod-3f2a9c81d04b5e6f.scope (container)  cpu 12.5%  "
                 "memory n/a",
                 "Group     system.slice/nginx.service (service)  cpu 6.3%  memory 56.0 MiB",
                 "Group     user.slice (slice)  cpu n/a  memory n/a",
                 "Process   812 nginx (www-data)  cpu 6.1%  memory 12.0 MiB",
                 "Process   4242 evil\\x1b[2J (1001)  cpu 0.1%  memory 1.0 MiB",
                 "Process   1 systemd (root)  cpu n/a  memory 512.0 MiB",
                 "Process   100 worker (ana)  cpu n/a  memory n/a",
                 "Process   101 worker (ana)  cpu n/a  memory n/a",
             }));
}

void TestConsole::formatBytes_data()
{
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("expected");

    QTest::newRow("0") << 0.0 << "0 B";
    // Plain bytes print without decimals; the larger units have one.
    QTest::newRow("812.4") << 812.4 << "812 B";
    QTest::newRow("1023") << 1023.0 << "1023 B";
    // The unit is chosen before rounding. 1023.6 is below 1024, so it stays in B and then rounds
    // up to 1024.
    QTest::newRow("1023.6 stays in B") << 1023.6 << "1024 B";
    QTest::newRow("1024") << 1024.0 << "1.0 KiB";
    // The same rule one unit higher: 1048575 / 1024 = 1023.999, which prints as 1024.0 KiB and not
    // as 1.0 MiB.
    QTest::newRow("1048575") << 1048575.0 << "1024.0 KiB";
    QTest::newRow("1048576") << 1048576.0 << "1.0 MiB";
    QTest::newRow("1536000") << 1536000.0 << "1.5 MiB";
    QTest::newRow("16 GiB") << 17179869184.0 << "16.0 GiB";
    QTest::newRow("1 TiB") << std::ldexp(1.0, 40) << "1.0 TiB";
    QTest::newRow("1 PiB") << std::ldexp(1.0, 50) << "1.0 PiB";
    // PiB is the last unit, so the number in front grows instead: 2^61 / 2^50 = 2^11 = 2048.
    QTest::newRow("2^61") << std::ldexp(1.0, 61) << "2048.0 PiB";
    // 2^70 / 2^50 = 2^20 = 1048576, written without separators between the thousands.
    QTest::newRow("2^70 no grouping") << std::ldexp(1.0, 70) << "1048576.0 PiB";
    QTest::newRow("NaN") << std::nan("") << "n/a";
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "n/a";
    // Rounds to zero, and the result must not keep the sign as "-0". The next row shows that a
    // real negative value does keep it.
    QTest::newRow("less than half a byte below zero") << -0.4 << "0 B";
    QTest::newRow("below zero") << -2.0 << "-2 B";
}

void TestConsole::formatBytes()
{
    QFETCH(double, bytes);
    QFETCH(QString, expected);
    QCOMPARE(console::formatBytes(bytes), expected);
}

void TestConsole::coreGrouping_data()
{
    QTest::addColumn<int>("cores");
    QTest::addColumn<QList<int>>("perLine");

    QTest::newRow("none") << 0 << QList<int>{};
    QTest::newRow("one") << 1 << QList<int>{1};
    QTest::newRow("four") << 4 << QList<int>{4};
    // Four cores fill a line and the last line takes what is left: 5 gives 4 + 1, and 11 gives 4 +
    // 4 + 3.
    QTest::newRow("five") << 5 << QList<int>{4, 1};
    QTest::newRow("eight") << 8 << QList<int>{4, 4};
    QTest::newRow("nine") << 9 << QList<int>{4, 4, 1};
    QTest::newRow("eleven") << 11 << QList<int>{4, 4, 3};
}

void TestConsole::coreGrouping()
{
    QFETCH(int, cores);
    QFETCH(QList<int>, perLine);

    Sample sample;
    // Each core's load equals its id, so an entry with the wrong value or in the wrong place shows
    // at once.
    for (int i = 0; i < cores; ++i)
        sample.cpu.cores.append(CoreSample{i, double(i), std::nullopt});

    const QStringList lines = linesStartingWith(console::format(sample), QStringLiteral("  core"));
    // Also protects perLine[i] below: QCOMPARE returns on a mismatch, so the index stays within
    // the row's list.
    QCOMPARE(lines.size(), perLine.size());
    int next = 0;
    for (int i = 0; i < lines.size(); ++i) {
        QStringList expected;
        // next runs on across lines, so the second line for five cores must start with core 4. The
        // field widths 3 and 5 make that "core   4   4.0%".
        for (int k = 0; k < perLine[i]; ++k, ++next)
            expected.append(
                QStringLiteral("core %1 %2%").arg(next, 3).arg(double(next), 5, 'f', 1));
        QCOMPARE(lines[i], QStringLiteral("  ") + expected.join(QStringLiteral("  |  ")));
    }
    // Checks the table itself: the group sizes of a row must add up to its number of cores.
    QCOMPARE(next, cores);

    // The core lines sit between the CPU line and the memory line.
    const QStringList all = linesOf(console::format(sample));
    // Index 0 is the line with the time and index 1 the CPU line. With nine cores there are three
    // core lines, so the memory line is expected at index 2 + 3 = 5.
    QVERIFY(all[1].startsWith(QStringLiteral("CPU ")));
    QVERIFY(all[2 + perLine.size()].startsWith(QStringLiteral("Memory ")));
}

void TestConsole::coreEntry_data()
{
    QTest::addColumn<CoreSample>("core");
    QTest::addColumn<QString>("expected");

    // The placeholder is padded to the six columns that a number and its percent sign take, so a
    // clock after it stays in line.
    QTest::newRow("missing pct") << CoreSample{6, std::nullopt, std::nullopt} << "core   6    n/a";
    QTest::newRow("with clock") << CoreSample{0, 12.5, 2400.0} << "core   0  12.5%  2400 MHz";
    // The clock has no decimals and is right-aligned in five columns after one blank: 800.4
    // becomes two blanks and 800, which makes three blanks after the percent sign.
    QTest::newRow("slow clock") << CoreSample{1, 0.04, 800.4} << "core   1   0.0%   800 MHz";
    QTest::newRow("clock, no pct")
        << CoreSample{2, std::nullopt, 3200.0} << "core   2    n/a  3200 MHz";
    // The widths are minimums. A four-digit id or a six-digit clock pushes the rest to the right,
    // and the single blanks between the parts remain.
    QTest::newRow("wide values not cut")
        << CoreSample{1000, 100.0, 123456.0} << "core 1000 100.0% 123456 MHz";
    QTest::newRow("three-digit id") << CoreSample{127, 99.96, std::nullopt} << "core 127 100.0%";
    // The two fields fail differently: a percentage that is not finite becomes n/a, while such a
    // clock is left out together with its unit.
    QTest::newRow("NaN pct, infinite clock")
        << CoreSample{2, std::nan(""), std::numeric_limits<double>::infinity()}
        << "core   2    n/a";
    // Both values round to zero from below and must print without a minus sign.
    QTest::newRow("a hair below zero") << CoreSample{3, -0.04, -0.3} << "core   3   0.0%     0 MHz";
}

void TestConsole::coreEntry()
{
    QFETCH(CoreSample, core);
    QFETCH(QString, expected);

    Sample sample;
    sample.cpu.cores.append(core);
    const QStringList lines = linesStartingWith(console::format(sample), QStringLiteral("  core"));
    // Comparing the whole list also proves that one core makes just one line.
    QCOMPARE(lines, QStringList{QStringLiteral("  ") + expected});
}

void TestConsole::cpuLine_data()
{
    QTest::addColumn<CpuSample>("cpu");
    QTest::addColumn<QString>("expected");

    // A missing load average drops the whole load part, unlike the percentage and the temperature,
    // which turn into n/a.
    CpuSample noLoad;
    noLoad.totalPct = 12.5;
    noLoad.tempC = 48.27;
    QTest::newRow("no load part") << noLoad << "CPU       12.5%  temp 48.3 C";

    CpuSample loadOnly;
    // Load has two decimals where the other readings have one: 10.006 gives 10.01 and 123.456
    // gives 123.46.
    loadOnly.loadAvg = LoadAverages{0.0, 10.006, 123.456};
    QTest::newRow("load, rest missing")
        << loadOnly << "CPU       n/a  temp n/a  load 0.00 10.01 123.46";

    CpuSample negativeTemp;
    negativeTemp.totalPct = 100.0;
    negativeTemp.tempC = -5.24;
    negativeTemp.loadAvg = LoadAverages{1.7, 2.0, 0.5};
    QTest::newRow("all present") << negativeTemp
                                 << "CPU       100.0%  temp -5.2 C  load 1.70 2.00 0.50";

    CpuSample notFinite;
    notFinite.totalPct = std::nan("");
    notFinite.tempC = -std::numeric_limits<double>::infinity();
    // The load is present here, so its part stays and only the NaN inside it becomes n/a. -0.001
    // rounds to 0.00 without a sign.
    notFinite.loadAvg = LoadAverages{std::nan(""), -0.001, 1.0};
    QTest::newRow("readings that are not finite")
        << notFinite << "CPU       n/a  temp n/a  load n/a 0.00 1.00";

    CpuSample nearZero;
    nearZero.totalPct = -0.01;
    nearZero.tempC = -0.04;
    QTest::newRow("rounds to zero from below") << nearZero << "CPU       0.0%  temp 0.0 C";
}

void TestConsole::cpuLine()
{
    QFETCH(CpuSample, cpu);
    QFETCH(QString, expected);

    Sample sample;
    sample.cpu = cpu;
    // value(1) gives an empty string if the block is too short, so the test then fails on the
    // comparison and not on an index out of range.
    QCOMPARE(linesOf(console::format(sample)).value(1), expected);
}

void TestConsole::usage_data()
{
    QTest::addColumn<MemorySample>("memory");
    QTest::addColumn<QString>("expected");

    // The arguments are used, total, swap used and swap total. An empty pair of braces means no
    // reading, 0 means a known zero, and the rows depend on the difference.
    auto memory = [](std::optional<quint64> used, std::optional<quint64> total,
                     std::optional<quint64> swapUsed, std::optional<quint64> swapTotal) {
        MemorySample m;
        m.usedBytes = used;
        m.totalBytes = total;
        m.swapUsedBytes = swapUsed;
        m.swapTotalBytes = swapTotal;
        return m;
    };
    QTest::newRow("total missing")
        << memory(1073741824ull, {}, {}, 0) << "Memory    1.0 GiB / n/a  swap n/a / 0 B";
    // A total of zero is a valid reading and prints as 0 B, but a share of it would divide by
    // zero, so the parentheses are left out.
    QTest::newRow("total zero: no percentage")
        << memory(1024, 0, 0, 0) << "Memory    1.0 KiB / 0 B  swap 0 B / 0 B";
    // 3072 / 2048 = 1.5, shown as 150.0% and not held at 100. The swap side shows that a used
    // value of 0 still gets its percentage when the total is above zero.
    QTest::newRow("above 100 percent")
        << memory(3072, 2048, 0, 1024)
        << "Memory    3.0 KiB / 2.0 KiB (150.0%)  swap 0 B / 1.0 KiB (0.0%)";
    QTest::newRow("used missing") << memory({}, 1024, 512, {})
                                  << "Memory    n/a / 1.0 KiB  swap 512 B / n/a";
}

void TestConsole::usage()
{
    QFETCH(MemorySample, memory);
    QFETCH(QString, expected);

    Sample sample;
    sample.memory = memory;
    QCOMPARE(linesStartingWith(console::format(sample), QStringLiteral("Memory")),
             QStringList{expected});
}

// A name from the system can neither recolour the terminal nor forge a line:
// its control characters show as escapes, the rest as it is.
void TestConsole::controlCharactersShowAsEscapes_data()
{
    QTest::addColumn<Sample>("sample");
    QTest::addColumn<QString>("line");

    Sample net;
    net.network.append(NetSample{QStringLiteral("\x1b[31mR"), 1024.0, 0.0});
    QTest::newRow("interface that colours")
        << net << "Net       \\x1b[31mR  rx 1.0 KiB/s  tx 0 B/s";

    Sample volume;
    // The fields are set by position, with the total, 1024, before the used bytes, 512, while the
    // line prints used before total. The device path does not appear in the line.
    volume.volumes.append(VolumeSample{QStringLiteral("/mnt/a\nSystem    uptime 0d"),
                                       QStringLiteral("/dev/sdb"), QStringLiteral("ext4\r"), 1024,
                                       512});
    QTest::newRow("mount point with a line of its own")
        << volume
        << "Volume    /mnt/a\\x0aSystem    uptime 0d (ext4\\x0d)  512 B / 1.0 KiB (50.0%)";

    Sample disk;
    // The escape shows the UTF-8 bytes of a character, so U+009B comes out as c2 and 9b. The
    // letter is appended on its own because a hex escape in a literal takes in further hex digits,
    // and "a" is one.
    disk.devices.append(DiskSample{QStringLiteral("sd\x7f") + QChar(0x9b) + u'a', {}, {}, {}});
    QTest::newRow("disk with delete and a C1 control")
        << disk << "Disk      sd\\x7f\\xc2\\x9ba  read n/a  write n/a  busy n/a";

    Sample gpu;
    GpuSample card;
    card.name = QStringLiteral("Card\x07");
    gpu.gpus.append(card);
    QTest::newRow("gpu name with a bell")
        << gpu << "GPU 0     Card\\x07 [unknown]  util n/a  mem n/a / n/a  temp n/a  power n/a";

    Sample input;
    // A NaN reading prints as n/a without its unit, and the alarm mark still follows.
    input.electrical.append(ElectricalSample{QStringLiteral("\x1b[1mVcore"),
                                             ElectricalKind::Voltage,
                                             std::numeric_limits<double>::quiet_NaN(), true});
    QTest::newRow("electrical input that emboldens, without a finite reading")
        << input << "Electric  \\x1b[1mVcore n/a  ALARM";

    Sample escaped;
    // This backslash is ordinary text in the name. It has to come out once: doubling it would
    // change names that were escaped before they got here.
    escaped.network.append(NetSample{QStringLiteral("\\xffq"), {}, {}});
    QTest::newRow("name that is not UTF-8, as the collector writes it")
        << escaped << "Net       \\xffq  rx n/a  tx n/a";
}

void TestConsole::controlCharactersShowAsEscapes()
{
    QFETCH(Sample, sample);
    QFETCH(QString, line);
    const QString text = console::format(sample);
    // As many lines as a block of nothing: a GPU takes the place of "none
    // detected", any other device adds one.
    QCOMPARE(linesOf(text).size(),
             linesOf(console::format(Sample{})).size() + (sample.gpus.isEmpty() ? 1 : 0));
    QVERIFY2(linesOf(text).contains(line), qPrintable(text));
    // Covers delete and the C1 range as well as the low control characters. Newlines are exempt
    // because they end the lines, and the line count above already shows that no name added one.
    for (const QChar c : text)
        QVERIFY(c == u'\n' || c.category() != QChar::Other_Control);
}

void TestConsole::gpuLine_data()
{
    QTest::addColumn<GpuSample>("gpu");
    QTest::addColumn<QString>("expected");

    GpuSample full;
    full.index = 1;
    full.name = QStringLiteral("Radeon Pro");
    full.vendor = GpuVendor::Amd;
    full.utilPct = 99.0;
    // 805306368 / 8589934592 = 0.09375, printed as 9.4%. The two amounts pick their units
    // separately, so MiB can stand beside GiB.
    full.memUsedBytes = 805306368ull;
    full.memTotalBytes = 8589934592ull;
    full.tempC = 71.04;
    full.powerW = 35.24;
    QTest::newRow("every reading")
        << full
        << "GPU 1     Radeon Pro [amd]  util 99.0%  mem 768.0 MiB / 8.0 GiB "
           "(9.4%)  temp 71.0 C  power 35.2 W";

    GpuSample bare;
    GpuSample notFinite;
    notFinite.index = 2;
    notFinite.name = QStringLiteral("Y");
    notFinite.utilPct = std::nan("");
    notFinite.tempC = std::numeric_limits<double>::infinity();
    // A finite value that rounds to zero from below: it prints as 0.0 W, not as -0.0 W and not as
    // n/a.
    notFinite.powerW = -0.02;
    QTest::newRow("not finite, and a power that rounds to zero")
        << notFinite << "GPU 2     Y [unknown]  util n/a  mem n/a / n/a  temp n/a  power 0.0 W";
    // The row above holds its own copy of the record, so this change reaches only the next row.
    notFinite.powerW = std::nan("");
    QTest::newRow("no power that is a number")
        << notFinite << "GPU 2     Y [unknown]  util n/a  mem n/a / n/a  temp n/a  power n/a";

    // The label is padded to ten columns. "GPU 12345" has nine characters and gets one blank, "GPU
    // 123456" has ten and gets none, and the longest one runs over without losing a digit.
    bare.index = 12345;
    bare.name = QStringLiteral("X");
    QTest::newRow("nine-character label")
        << bare << "GPU 12345 X [unknown]  util n/a  mem n/a / n/a  temp n/a  power n/a";
    bare.index = 123456;
    QTest::newRow("ten-character label")
        << bare << "GPU 123456X [unknown]  util n/a  mem n/a / n/a  temp n/a  power n/a";
    bare.index = 1234567;
    QTest::newRow("longer label not cut")
        << bare << "GPU 1234567X [unknown]  util n/a  mem n/a / n/a  temp n/a  power n/a";
}

void TestConsole::gpuLine()
{
    QFETCH(GpuSample, gpu);
    QFETCH(QString, expected);

    Sample sample;
    sample.gpus.append(gpu);
    QCOMPARE(linesStartingWith(console::format(sample), QStringLiteral("GPU")),
             QStringList{expected});
}

void TestConsole::rates_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("pct");
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("numbers") << 1536.0 << "1.5 KiB/s"
                             << "12.5%";
    QTest::newRow("NaN") << nan << "n/a"
                         << "n/a";
    QTest::newRow("infinity") << inf << "n/a"
                              << "n/a";
    QTest::newRow("minus infinity") << -inf << "n/a"
                                    << "n/a";
}

void TestConsole::rates()
{
    QFETCH(double, value);
    QFETCH(QString, rate);
    QFETCH(QString, pct);

    Sample sample;
    DiskSample disk;
    disk.name = QStringLiteral("sda");
    disk.readBytesPerS = value;
    // Stays finite in every row, to show that an n/a for reading does not spread to the write rate
    // beside it.
    disk.writeBytesPerS = 0.0;
    // Ties the busy share to the row's value: a number stands for a fixed 12.5, anything not
    // finite is passed on. One value column can then drive both the rate and the percentage.
    disk.busyPct = std::isfinite(value) ? 12.5 : value;
    sample.devices.append(disk);
    NetSample net;
    net.name = QStringLiteral("eth0");
    net.rxBytesPerS = value;
    net.txBytesPerS = value;
    sample.network.append(net);
    const QString block = console::format(sample);
    QCOMPARE(
        linesStartingWith(block, QStringLiteral("Disk")),
        QStringList{QStringLiteral("Disk      sda  read %1  write 0 B/s  busy %2").arg(rate, pct)});
    // The marker %1 appears twice in the pattern, and arg fills both places with the same rate.
    QCOMPARE(linesStartingWith(block, QStringLiteral("Net")),
             QStringList{QStringLiteral("Net       eth0  rx %1  tx %1").arg(rate)});
}

void TestConsole::uptime_data()
{
    QTest::addColumn<quint64>("seconds");
    QTest::addColumn<QString>("expected");

    // Zero is a known uptime and prints in full; n/a is for a missing one.
    QTest::newRow("0") << quint64(0) << "0d 00:00:00";
    QTest::newRow("59") << quint64(59) << "0d 00:00:59";
    // 90061 = 86400 + 3600 + 60 + 1, so one of each unit. The hours, minutes and seconds are
    // padded to two digits.
    QTest::newRow("90061") << quint64(90061) << "1d 01:01:01";
    QTest::newRow("a second short of a day") << quint64(86399) << "0d 23:59:59";
    QTest::newRow("400 days") << quint64(400 * 86400) << "400d 00:00:00";
    // 2^64 - 1 = 213503982334601 * 86400 + 25215, and 25215 seconds are 7 hours, 0 minutes and 15
    // seconds. The day count does not fit in 32 bits.
    QTest::newRow("largest") << std::numeric_limits<quint64>::max() << "213503982334601d 07:00:15";
}

void TestConsole::uptime()
{
    QFETCH(quint64, seconds);
    QFETCH(QString, expected);

    Sample sample;
    sample.system.uptimeS = seconds;
    // Seven digits, enough to show that the process count has no separators between the thousands.
    sample.system.processes = 1234567;
    QCOMPARE(linesOf(console::format(sample)).last(), QStringLiteral("System    uptime ") +
                                                          expected +
                                                          QStringLiteral("  processes 1234567"));
}

// QString::arg fills markers wherever they stand, also inside text put in by an earlier call. With
// chained calls, the "%2" in "50%2 off" could be replaced by the next value, so these names must
// come out unchanged in both the header and the block.
void TestConsole::placeholdersInValues()
{
    HostInfo info;
    info.host = QStringLiteral("%1");
    info.os = QStringLiteral("50%2 off");
    info.kernel = QStringLiteral("%3");
    info.arch = QStringLiteral("%1%2");
    info.cpuModel = QStringLiteral("%2 CPU");
    GpuSample gpu;
    gpu.name = QStringLiteral("%2 GPU %4");
    info.gpus.append(gpu);
    QCOMPARE(console::format(info), QStringLiteral("Host      %1\n"
                                                   "OS        50%2 off (%3, %1%2)\n"
                                                   "CPU       %2 CPU, 0 logical cores\n"
                                                   "Memory    n/a\n"
                                                   "GPU 0     %2 GPU %4 [unknown]  n/a"));

    Sample sample;
    sample.gpus.append(gpu);
    VolumeSample volume;
    volume.mount = QStringLiteral("/mnt/%2");
    volume.fs = QStringLiteral("%1fs");
    volume.totalBytes = 4;
    volume.usedBytes = 1;
    sample.volumes.append(volume);
    const QString block = console::format(sample);
    QCOMPARE(linesStartingWith(block, QStringLiteral("GPU")),
             QStringList{QStringLiteral(
                 "GPU 0     %2 GPU %4 [unknown]  util n/a  mem n/a / n/a  temp n/a  power n/a")});
    QCOMPARE(linesStartingWith(block, QStringLiteral("Volume")),
             QStringList{QStringLiteral("Volume    /mnt/%2 (%1fs)  1 B / 4 B (25.0%)")});
}

void TestConsole::localeIndependent_data()
{
    // German writes a comma as the decimal sign, and the Arabic locale for Egypt also has digits
    // of its own, so the two catch different slips into locale-aware formatting.
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany);
    QTest::newRow("Arabic digits") << QLocale(QLocale::Arabic, QLocale::Egypt);
}

void TestConsole::localeIndependent()
{
    QFETCH(QLocale, locale);
    // The expected block needs the fixed zone as well as the foreign locale. Both objects last to
    // the end of the test and are undone in reverse order.
    examples::ScopedTimeZone tz(examples::kOneHourAhead);
    ScopedDefaultLocale scoped(locale);
    // Checks the setup: under a locale that also uses a point, the comparisons below would pass
    // without proving anything.
    QVERIFY(QLocale().decimalPoint() != QStringLiteral("."));

    QCOMPARE(console::format(examples::sample()), kBlockExample);
    QCOMPARE(console::format(examples::host()), kHeaderExample);
    // The readings in the two examples stay below a thousand, so this larger number is what would
    // reveal a locale's grouping marks.
    QCOMPARE(console::formatBytes(std::ldexp(1.0, 70)), QStringLiteral("1048576.0 PiB"));
}

// Runs the tests one after another in a single process without an application object, which is why
// a changed zone or locale has to be put back.
QTEST_APPLESS_MAIN(TestConsole)
#include "tst_console.moc"
