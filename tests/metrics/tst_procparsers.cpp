/*
 * Checks the parsers for CPU counters, memory, CPU model and clocks, uptime, network and disk
 * counters. Each row holds an input and its expected result; most results go through a describe()
 * overload, which turns them into a short string, so that one comparison covers every value and
 * the order of entries. Where a parser takes both text and raw bytes, the same rows are run
 * through both forms and must agree. The last two tests are about bytes beyond ASCII: where both
 * forms must still match, and how device names that are not valid UTF-8 are written.
 */
#include "metrics/procparsers.h"

#include <QStringList>
#include <QTest>

using namespace metrics;
using namespace metrics::proc;

namespace {

// Results written out as text, so a failing row shows every field at once.
QString describe(const QList<CpuTimes>& list)
{
    QStringList parts;
    for (const CpuTimes& t : list)
        parts << QStringLiteral("%1 %2 %3").arg(t.cpuIndex).arg(t.total).arg(t.idle);
    return parts.join(u'|');
}

// Keeps a missing value ("-") apart from a known 0 ("0"); the memory and uptime rows depend on
// that difference.
QString describe(const std::optional<quint64>& value)
{
    return value ? QString::number(*value) : QStringLiteral("-");
}

// Calls the optional overload above for each figure, so that one has to be declared first. The
// order is total, used, available, swap total, swap used.
QString describe(const MemorySample& m)
{
    return QStringList{describe(m.totalBytes), describe(m.usedBytes), describe(m.availableBytes),
                       describe(m.swapTotalBytes), describe(m.swapUsedBytes)}
        .join(u' ');
}

QString describe(const QList<NetDevCounters>& list)
{
    QStringList parts;
    for (const NetDevCounters& n : list)
        parts << QStringLiteral("%1 %2 %3")
                     .arg(n.name)
                     .arg(n.counters.rxBytes)
                     .arg(n.counters.txBytes);
    return parts.join(u'|');
}

QString describe(const QList<DiskstatsCounters>& list)
{
    QStringList parts;
    for (const DiskstatsCounters& d : list)
        parts << QStringLiteral("%1 %2 %3 %4")
                     .arg(d.name)
                     .arg(d.readSectors)
                     .arg(d.writeSectors)
                     .arg(d.ioMs);
    return parts.join(u'|');
}

// The two heading lines have bars but no colon, so there is no interface name to find in them.
const QString kNetHeading = QStringLiteral(
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop "
    "fifo colls carrier compressed\n");

} // namespace

class TestProcParsers : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs the function with the _data suffix first and then the test of the same name once
    // per row, so the names in each pair must match.
    void stat_data();
    void stat();
    void meminfo_data();
    void meminfo();
    void cpuModel_data();
    void cpuModel();
    void cpuInfoMhz_data();
    void cpuInfoMhz();
    void uptime_data();
    void uptime();
    void netDev_data();
    void netDev();
    void diskstats_data();
    void diskstats();
    void bytesReadAsTheirText_data();
    void bytesReadAsTheirText();
    void namesOutsideUtf8_data();
    void namesOutsideUtf8();
};

void TestProcParsers::stat_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // The total is the sum of the first eight counters, 10 + 20 + ... + 80 = 360. Idle is the
    // fourth plus the fifth, 40 + 50 = 90. The 90 and 100 at the end are not added.
    QTest::newRow("ninth and tenth counters left out") << "cpu 10 20 30 40 50 60 70 80 90 100\n"
                                                       << "-1 360 90";
    // The second blank after "cpu" must not count as an empty first counter, which would shift the
    // rest. Idle is 3699 + 23 = 3722, and the 77 and 5 stay out of the total. Lines with other
    // labels, such as intr, give nothing.
    QTest::newRow("kernel layout: two blanks after cpu, guest last")
        << "cpu  4705 356 584 3699 23 23 0 0 77 5\n"
           "cpu0 1393 280 234 1812 11 11 0 0 40 3\n"
           "intr 114930548 113199788 3 0 5 263 0 4 [...]\n"
           "ctxt 1990473\n"
        << "-1 9390 3722|0 3741 1823";
    // Four counters are the least accepted: with no fifth, idle is the fourth alone.
    QTest::newRow("four counters") << "cpu3 1 2 3 4"
                                   << "3 10 4";
    QTest::newRow("three counters skipped") << "cpu3 1 2 3"
                                            << "";
    QTest::newRow("unreadable label number skipped") << "cpuX 1 2 3 4"
                                                     << "";
    // 2147483648 is one more than a signed 32-bit index can hold; it must be refused, not wrapped
    // to a negative number.
    QTest::newRow("label number beyond 32 bits skipped") << "cpu2147483648 1 2 3 4"
                                                         << "";
    // Index -1 stands for the line without a number, so a label "cpu-1" read as a plain integer
    // would pass for the total.
    QTest::newRow("cpu-1 is not the total") << "cpu-1 1 2 3 4\ncpu 5 5 5 5\n"
                                            << "-1 20 5";
    QTest::newRow("signed label numbers skipped") << "cpu+1 1 2 3 4\ncpu-0 1 2 3 4\ncpu- 1 2 3 4"
                                                  << "";
    QTest::newRow("leading blank ignored") << " cpu 1 2 3 4"
                                           << "";
    // The bad counter keeps its place, so idle is still 4 + 5 = 9 and the total 1 + 0 + 3 + 4 + 5
    // = 13.
    QTest::newRow("counter not a number adds 0") << "cpu1 1 x 3 4 5"
                                                 << "1 13 9";
    QTest::newRow("counter beyond 64 bits adds 0") << "cpu1 18446744073709551616 2 3 4 5"
                                                   << "1 14 9";
    // The other counters are 0 so that the sum stays at the 64-bit limit without passing it.
    QTest::newRow("largest 64-bit counter kept") << "cpu1 18446744073709551615 0 0 0"
                                                 << "1 18446744073709551615 0";
    // A limit on the number of digits alone would refuse these; leading zeros add length but no
    // value.
    QTest::newRow("leading zeros beyond twenty digits kept")
        << "cpu1 000000000000000000000042 0 0 0\ncpu2 00000000000000000000000 0 0 1"
        << "1 42 0|2 1 1";
    // Twenty digits is also the length of the largest 64-bit number, so the length cannot show the
    // overflow; the value has to be checked.
    QTest::newRow("twenty nines beyond 64 bits add 0") << "cpu1 99999999999999999999 1 0 0"
                                                       << "1 1 0";
    // Only a blank ends the label, so "cpu\t1" is taken as one unreadable label.
    QTest::newRow("tab is no separator") << "cpu\t1 2 3 4 5\ncpu2\t7 1 2 3 4"
                                         << "";
    QTest::newRow("order of lines kept") << "cpu1 1 1 1 1 1\ncpu0 2 2 2 2 2\ncpu 3 3 3 3 3\n"
                                         << "1 5 2|0 10 4|-1 15 6";
    QTest::newRow("empty text") << ""
                                << "";
}

void TestProcParsers::stat()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(describe(parseStat(text)), expected);
    // The file's bytes give the same.
    QCOMPARE(describe(parseStat(QByteArrayView(text.toUtf8()))), expected);
}

void TestProcParsers::meminfo_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // total used available swapTotal swapUsed

    // Figures in kB become bytes by a factor of 1024: 1000 gives 1024000 and 250 gives 256000,
    // which leaves 768000 used. MemFree plays no part once MemAvailable is there.
    QTest::newRow("MemAvailable")
        << "MemTotal:        1000 kB\nMemFree:  1 kB\nMemAvailable:     250 kB\n"
        << "1024000 768000 256000 - -";
    // 100 + 50 + 150 = 300 kB stands in for the available memory, 307200 bytes.
    QTest::newRow("no MemAvailable: free + buffers + cached")
        << "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 150 kB\n"
        << "1024000 716800 307200 - -";
    QTest::newRow("no MemAvailable, only MemFree") << "MemTotal: 1000 kB\nMemFree: 100 kB\n"
                                                   << "1024000 921600 102400 - -";
    // Used stops at 0 instead of wrapping below it, while the available figure is passed on as
    // read, even above the total.
    QTest::newRow("available above total gives 0 used")
        << "MemTotal: 1000 kB\nMemAvailable: 2000 kB\n"
        << "1024000 0 2048000 - -";
    // Without a total the available figure is dropped too, but swap does not depend on it: 400 -
    // 100 = 300 kB used.
    QTest::newRow("no MemTotal: no memory, swap still filled")
        << "MemAvailable: 250 kB\nSwapTotal: 400 kB\nSwapFree: 100 kB\n"
        << "- - - 409600 307200";
    // A missing SwapFree counts as 0, so all swap shows as used.
    QTest::newRow("SwapTotal without SwapFree") << "SwapTotal: 400 kB\n"
                                                << "- - - 409600 409600";
    QTest::newRow("SwapFree above SwapTotal") << "SwapTotal: 400 kB\nSwapFree: 500 kB\n"
                                              << "- - - 409600 0";
    // The key is the exact text before the colon. With a blank inside it the total is unknown,
    // hence dashes and not zeros.
    QTest::newRow("blank before the colon is another key") << "MemTotal : 1000 kB\n"
                                                           << "- - - - -";
    QTest::newRow("repeated key replaces the earlier number")
        << "MemTotal: 1000 kB\nMemAvailable: 250 kB\nMemTotal: 2000 kB\n"
        << "2048000 1792000 256000 - -";
    // A line without any number is passed over; only a word that cannot be read sets the figure to
    // 0, as in the next row.
    QTest::newRow("key with no number keeps the earlier one")
        << "MemTotal: 1000 kB\nMemTotal:\nMemAvailable: 250 kB\n"
        << "1024000 768000 256000 - -";
    QTest::newRow("number not readable counts as 0") << "MemTotal: 1000 kB\nMemAvailable: lots\n"
                                                     << "1024000 1024000 0 - -";
    // The key is found but its number is not readable, so the total is a known 0 and the memory
    // figures are 0 instead of dashes.
    QTest::newRow("tab after the colon makes the number unreadable") << "MemTotal:\t1000 kB\n"
                                                                     << "0 0 0 - -";
    // 18014398509481984 kB is 2^54, and times 1024 that is 2^64, which would wrap to 0; it is held
    // at the largest 64-bit number. One kB less still fits, as the swap total shows. Swap used is
    // 0 because the held free figure is above that total.
    QTest::newRow("largest figures held, not wrapped")
        << "MemTotal: 18446744073709551615 kB\nMemAvailable: 18014398509481984 kB\n"
           "SwapTotal: 18014398509481983 kB\nSwapFree: 18014398509481984 kB\n"
        << "18446744073709551615 0 18446744073709551615 18446744073709550592 0";
    // Adding 1 and 1 to the largest 64-bit number would wrap round to 1 and make the memory look
    // nearly full. The sum has to be held at the limit as well as the product.
    QTest::newRow("sum of free, buffers and cached held")
        << "MemTotal: 100 kB\nMemFree: 18446744073709551615 kB\nBuffers: 1 kB\nCached: 1 kB\n"
        << "102400 0 18446744073709551615 - -";
    QTest::newRow("just below the wrap") << "MemTotal: 18014398509481983 kB\nMemAvailable: 1 kB\n"
                                         << "18446744073709550592 18446744073709549568 1024 - -";
    // A machine with swap of size 0 reports 0, unlike one with no swap lines. The last line also
    // has no newline and must still be read.
    QTest::newRow("swap of 0")
        << "MemTotal: 8 kB\nMemAvailable: 8 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB"
        << "8192 0 8192 0 0";
    QTest::newRow("empty text") << ""
                                << "- - - - -";
}

void TestProcParsers::meminfo()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(describe(parseMeminfo(text)), expected);
}

void TestProcParsers::cpuModel_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Blanks and tabs around the key are trimmed, but "model" must not match "model name", or the
    // result would be 85.
    QTest::newRow("x86") << "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 85\n"
                            "model name\t: Intel(R) Xeon(R) Gold 6230 CPU @ 2.10GHz\n"
                         << "Intel(R) Xeon(R) Gold 6230 CPU @ 2.10GHz";
    QTest::newRow("lower-case model is not Model") << "model\t\t: 85\n"
                                                   << "";
    // Hardware and Model rank the same: whichever comes first with a value is used, as this row
    // and the next show both ways round.
    QTest::newRow("Hardware before Model") << "Hardware\t: BCM2835\nModel\t\t: Raspberry Pi 4\n"
                                           << "BCM2835";
    QTest::newRow("Model before Hardware") << "Model\t\t: Raspberry Pi 4\nHardware\t: BCM2835\n"
                                           << "Raspberry Pi 4";
    QTest::newRow("empty Hardware does not decide") << "Hardware\t:\nModel\t\t: Raspberry Pi 4\n"
                                                    << "Raspberry Pi 4";
    // "model name" outranks both fallbacks, so the search cannot stop once a Hardware line is
    // found.
    QTest::newRow("later model name wins")
        << "Hardware\t: BCM2835\nModel\t: Pi\nmodel name\t: ARMv7 Processor rev 4 (v7l)\n"
        << "ARMv7 Processor rev 4 (v7l)";
    // Unlike an empty Hardware line, an empty "model name" settles the answer, and the fallbacks
    // after it are not used.
    QTest::newRow("empty model name decides") << "model name\t:\nHardware\t: BCM2835\nModel\t: Pi\n"
                                              << "";
    QTest::newRow("first model name decides") << "model name: A\nmodel name: B\n"
                                              << "A";
    // Only the first colon separates key from value; trimming the value also takes off the
    // carriage return.
    QTest::newRow("colon inside the value kept") << "model name\t: Chip: rev 2 \r\n"
                                                 << "Chip: rev 2";
    QTest::newRow("no colon, leading colon") << "model name A\n: model name: B\n"
                                             << "";
    QTest::newRow("empty text") << ""
                                << "";
}

void TestProcParsers::cpuModel()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(parseCpuModel(text), expected);
}

void TestProcParsers::cpuInfoMhz_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<double>>("expected");

    QTest::newRow("two processors")
        << "processor\t: 0\ncpu MHz\t\t: 2596.128\n\nprocessor\t: 1\ncpu MHz\t\t: 3400.5\n"
        << QList<double>{2596.128, 3400.5};
    // The list is indexed by processor number, so processor 2 must land at position 2 with a 0 for
    // the missing 1.
    QTest::newRow("gap holds 0") << "processor: 0\ncpu MHz: 100\nprocessor: 2\ncpu MHz: 300\n"
                                 << QList<double>{100, 0, 300};
    // The list grows when a clock is read, not when a processor is named, so processor 1 leaves no
    // 0 behind.
    QTest::newRow("processor without clock line") << "processor: 0\ncpu MHz: 100\nprocessor: 1\n"
                                                  << QList<double>{100};
    QTest::newRow("clock before any processor ignored") << "cpu MHz: 999\nprocessor: 0\n"
                                                        << QList<double>{};
    QTest::newRow("negative processor ignored") << "processor: -3\ncpu MHz: 5\n" << QList<double>{};
    // An unreadable number falls back to processor 0, whereas the negative one above makes its
    // clock line be ignored.
    QTest::newRow("unreadable processor means 0") << "processor: zero\ncpu MHz: 5\n"
                                                  << QList<double>{5};
    // A bad clock still makes an entry: the first 0 fills the gap for processor 0, the second is
    // the clock itself.
    QTest::newRow("unreadable clock means 0") << "processor: 1\ncpu MHz: fast\n"
                                              << QList<double>{0, 0};
    QTest::newRow("later clock replaces") << "processor: 0\ncpu MHz: 1\ncpu MHz: 2\n"
                                          << QList<double>{2};
    QTest::newRow("ARM has no clock lines")
        << "processor\t: 0\nBogoMIPS\t: 108.00\nFeatures\t: fp asimd\nprocessor\t: 1\n"
        << QList<double>{};
    // Filling the gap up to this number would take two billion doubles, about 16 GB, so the number
    // has to be limited before the list grows.
    QTest::newRow("absurd processor number ignored") << "processor: 2000000000\ncpu MHz: 5\n"
                                                     << QList<double>{};
    QTest::newRow("empty text") << "" << QList<double>{};
    // A no-break space, an em space and a vertical tab must trim away as ASCII blanks do, in the
    // byte form as well as in the text form.
    QTest::newRow("blanks of other scripts around the keys")
        << QString::fromUtf8("\xc2\xa0processor\xe2\x80\x83: 1\n\vcpu MHz\xc2\xa0: 7\n")
        << QList<double>{0, 7};
    QTest::newRow("a name of another script does not stop the rest")
        << QString::fromUtf8("processor: 0\nmodel name: Proz\xc3\xa9ssor\ncpu MHz: 8.25\n")
        << QList<double>{8.25};
    QTest::newRow("clocks beyond plain decimals")
        << "processor: 0\ncpu MHz: +1.5e3\nprocessor: 1\ncpu MHz: 2596.12345678901234\n"
           "processor: 2\ncpu MHz: .5\nprocessor: 3\ncpu MHz: 5.\nprocessor: 4\ncpu MHz: 1..2\n"
        << QList<double>{1500, 2596.12345678901234, QStringLiteral(".5").toDouble(),
                         QStringLiteral("5.").toDouble(), 0};
}

void TestProcParsers::cpuInfoMhz()
{
    QFETCH(QString, text);
    QFETCH(QList<double>, expected);
    QCOMPARE(parseCpuInfoMhz(text), expected);
    // The bytes of the file give the same.
    QCOMPARE(parseCpuInfoMhz(QByteArrayView(text.toUtf8())), expected);
}

void TestProcParsers::uptime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("kernel layout") << "350735.47 234388.90\n"
                                   << "350735";
    QTest::newRow("zero") << "0"
                          << "0";
    // The fraction is cut, not rounded: 12.999 gives 12. Leading blanks are skipped.
    QTest::newRow("fraction cut off") << "  12.999 1\n"
                                      << "12";
    QTest::newRow("empty") << ""
                           << "-";
    QTest::newRow("not a number") << "up 3 days"
                                  << "-";
    QTest::newRow("negative") << "-5.0 1.0"
                              << "-";
    // "inf" can be read as a double, so a successful conversion is not enough; the value must also
    // be finite.
    QTest::newRow("not finite") << "inf 1"
                                << "-";
    // 1e30 is far above the 64-bit limit of about 1.8e19, and converting such a double to an
    // integer is undefined in C++, so the range must be checked first.
    QTest::newRow("beyond 64 bits") << "1e30 1"
                                    << "-";
}

void TestProcParsers::uptime()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(describe(parseUptime(text)), expected);
}

void TestProcParsers::netDev_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("headings yield nothing") << kNetHeading << "";
    // The loopback "lo" is left out. For eth0, received bytes are the first counter after the
    // colon and sent bytes the ninth.
    QTest::newRow("kernel layout")
        << kNetHeading +
               "    lo:    3267      29    0    0    0     0          0         0     3267      29 "
               "   0    0    0     0       0          0\n"
               "  eth0: 31019245     719    0    0    0     0          0         0    39260     "
               "449 "
               "   0    0    0     0       0          0\n"
        << "eth0 31019245 39260";
    QTest::newRow("counters 0 and 8") << "eth1: 1000 10 0 0 0 0 0 0 2000 1 2 3 4 5 6 7\n"
                                      << "eth1 1000 2000";
    QTest::newRow("value right after the colon") << "wlan0:5 1 1 1 1 1 1 1 6 1 1 1 1 1 1 1"
                                                 << "wlan0 5 6";
    // Only the exact name "lo" is dropped; a longer name or another case is an interface like the
    // others.
    QTest::newRow("lo0 and LO kept") << "lo0: 1 0 0 0 0 0 0 0 2\nLO: 3 0 0 0 0 0 0 0 4\n"
                                     << "lo0 1 2|LO 3 4";
    QTest::newRow("eight counters skipped") << "eth2: 1 2 3 4 5 6 7 8\n"
                                            << "";
    // Nine is the least that works, since sent bytes are the ninth counter; the row above stops
    // one short.
    QTest::newRow("nine counters enough") << "eth2: 1 2 3 4 5 6 7 8 9\n"
                                          << "eth2 1 9";
    QTest::newRow("unreadable counter counts 0") << "eth3: x 0 0 0 0 0 0 0 -1\n"
                                                 << "eth3 0 0";
    QTest::newRow("tabs are no separators") << "eth4:\t1\t2\t3\t4\t5\t6\t7\t8\t9\n"
                                            << "";
    QTest::newRow("leading colon skipped") << ": 1 2 3 4 5 6 7 8 9\n"
                                           << "";
    // The name is empty once trimmed, so its line goes, but the next line must still be read.
    QTest::newRow("name of blanks skipped") << "   : 1 2 3 4 5 6 7 8 9\neth5: 1 0 0 0 0 0 0 0 2\n"
                                            << "eth5 1 2";
    QTest::newRow("empty text") << ""
                                << "";
}

void TestProcParsers::netDev()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(describe(parseNetDev(text)), expected);
    // The file's bytes give the same.
    QCOMPARE(describe(parseNetDev(QByteArrayView(text.toUtf8()))), expected);
}

void TestProcParsers::diskstats_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Counting from 0, the name is field 2, sectors read field 5, sectors written field 9 and the
    // milliseconds field 12, so thirteen fields are the least a line needs.
    QTest::newRow("thirteen fields") << "8 0 sda 100 5 2048 30 50 7 4096 20 0 45\n"
                                     << "sda 2048 4096 45";
    // Leading blanks and runs of blanks are normal here, unlike in the CPU lines; fields after the
    // thirteenth are ignored.
    QTest::newRow("kernel layout with twenty fields")
        << " 254       0 vda 28627 6409 2710378 8634 8050 3871 348184 2144 0 4224 11168 4109 109 "
           "153376 341 917 48\n"
        << "vda 2710378 348184 4224";
    QTest::newRow("short line skipped, neighbours kept")
        << "8 0 sda 1 2 3 4 5 6 7 8 9 10\n8 1 sda1 1 2 3 4\n8 2 sda2 1 2 3 4 5 6 7 8 9 10\n"
        << "sda 3 7 10|sda2 3 7 10";
    QTest::newRow("partitions and virtual devices kept")
        << "7 0 loop0 0 0 0 0 0 0 0 0 0 0\n253 0 dm-0 1 1 8 1 1 1 16 1 0 4 2\n"
        << "loop0 0 0 0|dm-0 8 16 4";
    // "99x" counts as 0, not 99: a number must be readable to its end.
    QTest::newRow("unreadable counter counts 0") << "8 0 sdb 1 1 - 1 1 1 99x 1 0 7\n"
                                                 << "sdb 0 0 7";
    QTest::newRow("tabs are no separators") << "8\t0\tsda\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\n"
                                            << "";
    QTest::newRow("empty text") << ""
                                << "";
}

void TestProcParsers::diskstats()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(describe(parseDiskstats(text)), expected);
    // The file's bytes give the same.
    QCOMPARE(describe(parseDiskstats(QByteArrayView(text.toUtf8()))), expected);
}

void TestProcParsers::bytesReadAsTheirText_data()
{
    // One buffer goes to three parsers, so a row may mix CPU, network and disk lines; each parser
    // picks out the lines of its own shape.
    QTest::addColumn<QByteArray>("bytes");

    // Bytes beyond ASCII: names in UTF-8, a no-break space that trims away,
    // broken and cut-off sequences, a NUL.
    QTest::newRow("ascii") << QByteArray("cpu 1 2 3 4\ncpu0 1 2 3 4\neth0: 1 0 0 0 0 0 0 0 2\n"
                                         "8 0 sda 100 5 2048 30 50 7 4096 20 0 45\n");
    QTest::newRow("utf-8 names") << QByteArray("wl\xc3\xa4n0: 5 0 0 0 0 0 0 0 6\n"
                                               "8 0 d\xc3\xafsk 1 2 3 4 5 6 7 8 9 10\n");
    // The literal is split after the no-break space because "\xa0" followed directly by "e" would
    // be read as one longer hex escape. The second name is nothing but such a space.
    QTest::newRow("no-break space around a name")
        << QByteArray("\xc2\xa0"
                      "eth1\xc2\xa0: 7 0 0 0 0 0 0 0 8\n\xc2\xa0: 1 0 0 0 0 0 0 0 2\n");
    QTest::newRow("broken sequences") << QByteArray("cpu\xff 1 2 3 4\ncpu1 1 2 3 4\xe2\x82\n"
                                                    "e\x80th: 1 0 0 0 0 0 0 0 2\xc3\n"
                                                    "8 0 s\xf0\x9f 1 2 3 4 5 6 7 8 9 10");
    QTest::newRow("nul bytes") << QByteArray("cpu1 1 2\0 3 4 5\n\0eth: 1 0 0 0 0 0 0 0 2\n", 38);
}

void TestProcParsers::bytesReadAsTheirText()
{
    QFETCH(QByteArray, bytes);
    // Decoding puts U+FFFD in place of invalid sequences, so encoding back gives different bytes;
    // the check below finds broken input this way.
    const QString text = QString::fromUtf8(bytes);
    QCOMPARE(describe(parseStat(QByteArrayView(bytes))), describe(parseStat(text)));
    // Names keep the bytes that are not UTF-8 (see below); the rest reads as text.
    if (text.toUtf8() != bytes)
        return;
    QCOMPARE(describe(parseNetDev(QByteArrayView(bytes))), describe(parseNetDev(text)));
    QCOMPARE(describe(parseDiskstats(QByteArrayView(bytes))), describe(parseDiskstats(text)));
}

// Bytes that are not UTF-8 are written as escapes, so that names which differ
// only there stay two devices; a name that reads as an escape has its
// backslashes doubled.
void TestProcParsers::namesOutsideUtf8_data()
{
    QTest::addColumn<QByteArray>("netDev");
    QTest::addColumn<QString>("interfaces");
    QTest::addColumn<QByteArray>("diskstats");
    QTest::addColumn<QString>("disks");

    // The cut-off byte after the 2 spoils that counter, so sent bytes read as 0, while the bad
    // byte in the name is written as "\x80".
    QTest::newRow("broken sequences")
        << QByteArray("e\x80th: 1 0 0 0 0 0 0 0 2\xc3\n") << "e\\x80th 1 0"
        << QByteArray("8 0 s\xf0\x9f 1 2 3 4 5 6 7 8 9 10") << "s\\xf0\\x9f 3 7 10";
    // As text both names would start with U+FFFD and be the same; the escapes keep ff and fe
    // apart.
    QTest::newRow("two names that decode alike")
        << QByteArray("\xffq: 1 0 0 0 0 0 0 0 2\n\xfeq: 3 0 0 0 0 0 0 0 4\n")
        << "\\xffq 1 2|\\xfeq 3 4"
        << QByteArray("8 0 d\xff 1 2 3 4 5 6 7 8 9 10\n8 1 d\xfe 1 2 3 4 5 6 7 8 9 10\n")
        << "d\\xff 3 7 10|d\\xfe 3 7 10";
    // The first name is plain ASCII that spells an escape. Without doubling its backslash it would
    // look the same as the byte ff before "q" in the row above. The disk name has both cases: its
    // own backslash is doubled, and the real byte ff gets a single one.
    QTest::newRow("a name that reads as an escape")
        << QByteArray("\\xffq: 5 0 0 0 0 0 0 0 6\n") << "\\\\xffq 5 6"
        << QByteArray("8 0 a\\x41\xff 1 2 3 4 5 6 7 8 9 10") << "a\\\\x41\\xff 3 7 10";
    // Trimming must still recognise the valid no-break spaces on both sides of the invalid byte,
    // which alone remains as the name.
    QTest::newRow("no-break space trims beside a broken byte")
        << QByteArray("\xc2\xa0\xff\xc2\xa0: 1 0 0 0 0 0 0 0 2\n") << "\\xff 1 2" << QByteArray()
        << "";
}

void TestProcParsers::namesOutsideUtf8()
{
    QFETCH(QByteArray, netDev);
    QFETCH(QString, interfaces);
    QFETCH(QByteArray, diskstats);
    QFETCH(QString, disks);
    // Only the byte forms are called: once decoded to text, the bytes that these names differ in
    // are gone.
    QCOMPARE(describe(parseNetDev(QByteArrayView(netDev))), interfaces);
    QCOMPARE(describe(parseDiskstats(QByteArrayView(diskstats))), disks);
}

QTEST_APPLESS_MAIN(TestProcParsers)
#include "tst_procparsers.moc"
