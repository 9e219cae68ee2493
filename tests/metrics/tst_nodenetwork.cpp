/*
 * Runs the node network parsers over files recorded from one machine's /proc/net and over short
 * odd texts, and compares the families they append. Text goes through a parser into a local family
 * list, which the helpers flatten into strings so that names, labels and values are compared
 * together. ProtocolCounters and SocketCounts gather several files first, so their reads come
 * before addFamilies. The recorded cases pin real figures, while the odd ones pin what is dropped
 * and which of two repeated entries wins.
 */
#include "metrics/node/networkarp.h"
#include "metrics/node/networkconntrack.h"
#include "metrics/node/networkdevices.h"
#include "metrics/node/networkprotocols.h"
#include "metrics/node/networksockets.h"
#include "metrics/node/networksoftnet.h"
#include "metrics/procparsers.h"
#include "tests/support/serieskey.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace metrics;
using namespace metrics::node;

namespace {

// A file of the recorded machine's /proc/net.
QByteArray recorded(const char* file)
{
    // A file that does not open gives empty bytes, so a missing recording shows up as a failed
    // comparison and not as an error of its own.
    QFile f(QStringLiteral(VISTREL_TEST_DATA "/node/network/tree/proc/net/") + QLatin1String(file));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One series as "stem{name=value,...} value", so that a failing case shows
// every label at once.
QString seriesText(const MetricFamily& family, const MetricSeries& series)
{
    // Seventeen significant digits keep a double exact and write the large counters here in full,
    // such as 187164299852, where the default six would give an exponent.
    return seriesKey(family, series) + u' ' + QString::number(series.value, 'g', 17);
}

// Lines follow the order of the families, then of the series within each, so a test that compares
// the whole list also checks that order.
QStringList allSeries(const MetricFamilies& families)
{
    QStringList lines;
    for (const MetricFamily& family : families)
        for (const MetricSeries& series : family.series)
            lines << seriesText(family, series);
    return lines;
}

// The families' stems, in their order.
QByteArrayList stems(const MetricFamilies& families)
{
    QByteArrayList names;
    for (const MetricFamily& family : families)
        names << family.stem;
    return names;
}

// The series of one family, or none.
QStringList seriesOf(const MetricFamilies& families, const QByteArray& stem)
{
    // An absent family and one without series both give an empty list here; a test that must tell
    // them apart has to look at the stems.
    const MetricFamily* family = findFamily(families, stem);
    QStringList lines;
    if (family)
        for (const MetricSeries& series : family->series)
            lines << seriesText(*family, series);
    return lines;
}

// node_exporter's default --collector.netstat.fields, as its help gives it.
const QRegularExpression kNodeExporterFields(QStringLiteral(
    "^(.*_(InErrors|InErrs)|Ip_Forwarding|Ip(6|Ext)_(InOctets|OutOctets)|Icmp6?_(InMsgs|OutMsgs)|"
    "TcpExt_(Listen.*|Syncookies.*|TCPSynRetrans|TCPTimeouts)|Tcp_(ActiveOpens|InSegs|OutSegs|"
    "OutRsts|PassiveOpens|RetransSegs|CurrEstab)|Udp6?_(InDatagrams|OutDatagrams|NoPorts|"
    "RcvbufErrors|SndbufErrors))$"));

} // namespace

// A slot whose name ends in _data fills the table for the slot without that ending, which then
// runs once per row.
class TestNodeNetwork : public QObject
{
    Q_OBJECT

private slots:
    void deviceCountersOfTheRecordedMachine()
    {
        MetricFamilies out;
        addDeviceCounters(proc::parseNetDevLines(recorded("dev")), out);
        // The order is that of the columns in /proc/net/dev: eight for receiving, then eight for
        // sending. The odd lines below rely on it, with column 9 as the first transmit counter.
        QCOMPARE(stems(out),
                 QByteArrayList({"network_receive_bytes_total", "network_receive_packets_total",
                                 "network_receive_errs_total", "network_receive_drop_total",
                                 "network_receive_fifo_total", "network_receive_frame_total",
                                 "network_receive_compressed_total",
                                 "network_receive_multicast_total", "network_transmit_bytes_total",
                                 "network_transmit_packets_total", "network_transmit_errs_total",
                                 "network_transmit_drop_total", "network_transmit_fifo_total",
                                 "network_transmit_colls_total", "network_transmit_carrier_total",
                                 "network_transmit_compressed_total"}));
        for (const MetricFamily& family : out) {
            QCOMPARE(family.type, MetricType::Counter);
            QCOMPARE(family.series.size(), 4); // lo is left out, as node_exporter does
        }
        const QStringList series = allSeries(out);
        for (const char* line : {"network_receive_bytes_total{device=eth0} 5226340939",
                                 "network_receive_multicast_total{device=cni-podman0} 1953",
                                 "network_transmit_packets_total{device=cni-podman0} 732",
                                 "network_transmit_drop_total{device=cni-podman0} 20",
                                 "network_transmit_bytes_total{device=eth0} 16706623"})
            QVERIFY2(series.contains(QLatin1String(line)), line);
    }

    void deviceCountersOfOddLines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("expected");
        // Two heading lines, as the kernel writes them, stand before the devices; the parser has
        // to pass over them without taking them for a device.
        const QByteArray head = "Inter-|   Receive |  Transmit\n face |bytes packets|bytes\n";
        // Sixteen columns are known. The seventeenth must not shift the others, so column 1 is
        // still the received bytes and column 16 the last transmit counter.
        QTest::newRow("a newer kernel's extra column")
            << head + "  eth1: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n"
            << QStringList{"network_receive_bytes_total{device=eth1} 1",
                           "network_transmit_compressed_total{device=eth1} 16"};
        // Nine numbers fill the eight receive columns and the first transmit one, so the last
        // value, 9, is transmit_bytes.
        QTest::newRow("a line that ends early keeps what it has")
            << head + "  eth1: 1 2 3 4 5 6 7 8 9\n"
            << QStringList{"network_transmit_bytes_total{device=eth1} 9"};
        // Column 2 is no number and column 9 is 2 to the power of 64, one more than 64 bits hold.
        // Column 3 must still be read as 3: a bad field loses its own series, not the rest of the
        // line.
        QTest::newRow("garbage and a count past 64 bits are left out")
            << head + "  eth1: 1 x 3 4 5 6 7 8 18446744073709551616 10 11 12 13 14 15 16\n"
            << QStringList{"network_receive_bytes_total{device=eth1} 1",
                           "network_receive_errs_total{device=eth1} 3"};
        // The lines differ in their first column, 1 against 7, so the expected 1 shows which of
        // them was kept.
        QTest::newRow("a name seen again keeps its first line")
            << head + "  eth1: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"
                      "  eth1: 7 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"
            << QStringList{"network_receive_bytes_total{device=eth1} 1"};
        // The byte 0xff cannot stand in UTF-8 and appears in the label as the four characters
        // \xff; 0x71 is a plain q and stays as it is.
        QTest::newRow("a name of bytes that are not UTF-8")
            << head + "\xff\x71: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"
            << QStringList{"network_receive_bytes_total{device=\\xffq} 1"};
        QTest::newRow("lo alone") << head + "    lo: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"
                                  << QStringList{};
    }

    void deviceCountersOfOddLines()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, expected);
        MetricFamilies out;
        addDeviceCounters(proc::parseNetDevLines(text), out);
        const QStringList series = allSeries(out);
        // This only asks that the expected lines are among the series. What must be absent is
        // checked below, for the rows that need it.
        for (const QString& line : expected)
            QVERIFY2(series.contains(line), qPrintable(series.join(u'\n')));
        // The extra checks find their row by the start of its name, so renaming a row without
        // changing the text here would silently skip them.
        if (QByteArray(QTest::currentDataTag()).startsWith("garbage")) {
            QVERIFY(seriesOf(out, "network_receive_packets_total").isEmpty());
            QVERIFY(seriesOf(out, "network_transmit_bytes_total").isEmpty());
        }
        if (QByteArray(QTest::currentDataTag()).startsWith("a line that ends")) {
            QVERIFY(seriesOf(out, "network_transmit_packets_total").isEmpty());
            // One series for each of the nine numbers, and none with a made-up zero for the seven
            // columns the line lacks.
            QCOMPARE(series.size(), 9);
        }
        // Sixteen series are one line's worth, so the repeated line added nothing.
        if (QByteArray(QTest::currentDataTag()).startsWith("a name seen"))
            QCOMPARE(series.size(), 16);
        // With nothing expected the loop above checks nothing, so such a row compares the whole
        // list, which must be empty.
        if (expected.isEmpty())
            QCOMPARE(series, QStringList());
    }

    // Judging by the series expected below, a device's strings are its name, operstate, carrier,
    // MTU, speed, address, broadcast, duplex and alias. The last entry repeats eth0 with other
    // values, and none of them may show up.
    void deviceAttributes()
    {
        // As sysfs gave them on the recorded machine: a link that is down
        // has no carrier, a virtual one no speed or duplex.
        QList<DeviceAttributes> devices = {
            {"eth0", "up", "1", "1400", "-1", "02:fc:00:00:00:01", "ff:ff:ff:ff:ff:ff", "unknown",
             ""},
            {"ifb0", "down", "", "1500", "", "22:9b:76:b9:92:75", "ff:ff:ff:ff:ff:ff", "", ""},
            {"lo", "unknown", "1", "65536", "", "00:00:00:00:00:00", "00:00:00:00:00:00", "", ""},
            {"veth1", "up", "1", "1500", "10000", "aa:bb:cc:dd:ee:ff", "ff:ff:ff:ff:ff:ff", "full",
             "to the \"garden\""},
            {"eth0", "down", "0", "9000", "", "", "", "", ""},
        };
        MetricFamilies out;
        addDeviceAttributes(devices, out);
        // One family per attribute, each holding the devices in turn, not one group of families
        // per device.
        QCOMPARE(stems(out), QByteArrayList({"network_up", "network_carrier", "network_mtu_bytes",
                                             "network_speed_bytes", "network_info"}));
        // Only "up" counts as 1. The loopback device reports "unknown" and gets 0, though it still
        // has a series.
        QCOMPARE(seriesOf(out, "network_up"),
                 QStringList({"network_up{device=eth0} 1", "network_up{device=ifb0} 0",
                              "network_up{device=lo} 0", "network_up{device=veth1} 1"}));
        // The empty carrier of ifb0 leaves its series out instead of giving 0, which would claim
        // that the carrier was read. The 0 of the second eth0 entry does not appear either.
        QCOMPARE(seriesOf(out, "network_carrier"),
                 QStringList({"network_carrier{device=eth0} 1", "network_carrier{device=lo} 1",
                              "network_carrier{device=veth1} 1"}));
        QCOMPARE(seriesOf(out, "network_mtu_bytes").first(),
                 QStringLiteral("network_mtu_bytes{device=eth0} 1400"));
        // 10 Gbit/s in bytes; the driver's -1 (it does not know) is left out.
        QCOMPARE(seriesOf(out, "network_speed_bytes"),
                 QStringList({"network_speed_bytes{device=veth1} 1250000000"}));
        // Unlike the numeric families, this one keeps attributes that are empty, as labels without
        // a value: ifb0 has both duplex= and ifalias=. Quotes in an alias are compared unescaped
        // here.
        QCOMPARE(
            seriesOf(out, "network_info"),
            QStringList({"network_info{address=02:fc:00:00:00:01,broadcast=ff:ff:ff:ff:ff:ff,"
                         "device=eth0,duplex=unknown,ifalias=,operstate=up} 1",
                         "network_info{address=22:9b:76:b9:92:75,broadcast=ff:ff:ff:ff:ff:ff,"
                         "device=ifb0,duplex=,ifalias=,operstate=down} 1",
                         "network_info{address=00:00:00:00:00:00,broadcast=00:00:00:00:00:00,"
                         "device=lo,duplex=,ifalias=,operstate=unknown} 1",
                         "network_info{address=aa:bb:cc:dd:ee:ff,broadcast=ff:ff:ff:ff:ff:ff,"
                         "device=veth1,duplex=full,ifalias=to the \"garden\",operstate=up} 1"}));
    }

    void deviceAttributesThatAreNoNumbers()
    {
        MetricFamilies out;
        // An empty state, a word, an exponent and a figure past 64 bits: none may become a number,
        // not even 1e3 as 1000. The info series still comes, since it needs no figures.
        addDeviceAttributes({{"eth1", "", "yes", "1e3", "99999999999999999999", "", "", "", ""}},
                            out);
        QCOMPARE(seriesOf(out, "network_up"), QStringList());
        QCOMPARE(seriesOf(out, "network_carrier"), QStringList());
        QCOMPARE(seriesOf(out, "network_mtu_bytes"), QStringList());
        QCOMPARE(seriesOf(out, "network_speed_bytes"), QStringList());
        QCOMPARE(seriesOf(out, "network_info").size(), 1);
    }

    // The plain string tests say what node_exporter's default pattern says,
    // for every field this machine's kernel has and for near misses.
    void defaultProtocolFieldsAreNodeExportersPattern()
    {
        // Picked around the edges of the pattern. UdpLite_InErrors matches because any prefix may
        // stand before _InErrors, but UdpLite_InDatagrams does not. _InErrors matches with an
        // empty prefix, while InErrors lacks the underscore. TcpExt_ListenSomethingNew may go on
        // after Listen, but TcpExt_TCPSynRetransX may not, as that name has to end there.
        QByteArrayList names = {"TcpExt_ListenSomethingNew",
                                "TcpExt_SyncookiesX",
                                "TcpExt_TCPSynRetransX",
                                "UdpLite_InErrors",
                                "UdpLite_InDatagrams",
                                "Udp6_InErrors",
                                "MPTcpExt_InErrs",
                                "Tcp_InErrsX",
                                "Ip_ForwardingX",
                                "Ip6_InOctets",
                                "Ip_InOctets",
                                "IpExt_Forwarding",
                                "Icmp6_InMsgs",
                                "Icmp_OutMsgs",
                                "IcmpMsg_InType3",
                                "Tcp",
                                "_InErrors",
                                "InErrors",
                                "Udp_InErrors_InErrors",
                                "TcpExt_Listen",
                                "Tcp_ListenDrops"};
        // Every name of the recorded files, from their lines of names.
        for (const char* file : {"netstat", "snmp"}) {
            for (const QByteArray& line : recorded(file).split('\n')) {
                const QList<QByteArray> words = line.simplified().split(' ');
                // The files alternate lines of names and lines of values. Digits and the minus
                // sign sort no higher than '9' in ASCII and letters sort above it, so this skips
                // the value lines. The size is tested first because an empty line has no second
                // word.
                if (words.size() < 2 || !words.first().endsWith(':') || words.at(1).at(0) <= '9')
                    continue;
                // The protocol loses its colon and is joined to each name: "Tcp:" and "InSegs"
                // give Tcp_InSegs.
                for (qsizetype i = 1; i < words.size(); ++i)
                    names << words.first().chopped(1) + '_' + words.at(i);
            }
        }
        for (const QByteArray& line : recorded("snmp6").split('\n')) {
            const QByteArray key = line.simplified().split(' ').first();
            // These names have no separator, so they are cut after the first 6: Ip6InOctets has it
            // at index 2 and becomes Ip6_InOctets. A key without a 6, or starting with one, has no
            // protocol to split off.
            if (const qsizetype six = key.indexOf('6'); six > 0)
                names << key.first(six + 1) + '_' + key.sliced(six + 1);
        }
        // The list above has only 21 names, so this fails if the recorded files could not be read
        // and the comparison would cover little.
        QVERIFY(names.size() > 300);
        int shown = 0;
        for (const QByteArray& name : std::as_const(names)) {
            const bool expected = kNodeExporterFields.match(QString::fromLatin1(name)).hasMatch();
            QVERIFY2(isDefaultProtocolField(name) == expected, name.constData());
            // A match adds 1, so this counts the names the pattern accepts.
            shown += expected;
        }
        // Agreement on names that are all refused would prove little; enough of them have to be
        // accepted as well.
        QVERIFY(shown >= 37);
    }

    void protocolCountersOfTheRecordedMachine()
    {
        ProtocolCounters counters;
        // All three files go into the same object before the families are made, since the expected
        // list mixes fields from each of them.
        counters.readTable(recorded("netstat"));
        counters.readTable(recorded("snmp"));
        counters.readIpv6(recorded("snmp6"));
        MetricFamilies out;
        counters.addFamilies(out);
        // Those node_exporter shows on this machine.
        QByteArrayList expected = {"Icmp6_InErrors",
                                   "Icmp6_InMsgs",
                                   "Icmp6_OutMsgs",
                                   "Icmp_InErrors",
                                   "Icmp_InMsgs",
                                   "Icmp_OutMsgs",
                                   "Ip6_InOctets",
                                   "Ip6_OutOctets",
                                   "IpExt_InOctets",
                                   "IpExt_OutOctets",
                                   "Ip_Forwarding",
                                   "TcpExt_ListenDrops",
                                   "TcpExt_ListenOverflows",
                                   "TcpExt_SyncookiesFailed",
                                   "TcpExt_SyncookiesRecv",
                                   "TcpExt_SyncookiesSent",
                                   "TcpExt_TCPSynRetrans",
                                   "TcpExt_TCPTimeouts",
                                   "Tcp_ActiveOpens",
                                   "Tcp_CurrEstab",
                                   "Tcp_InErrs",
                                   "Tcp_InSegs",
                                   "Tcp_OutRsts",
                                   "Tcp_OutSegs",
                                   "Tcp_PassiveOpens",
                                   "Tcp_RetransSegs",
                                   "Udp6_InDatagrams",
                                   "Udp6_InErrors",
                                   "Udp6_NoPorts",
                                   "Udp6_OutDatagrams",
                                   "Udp6_RcvbufErrors",
                                   "Udp6_SndbufErrors",
                                   "Udp_InDatagrams",
                                   "Udp_InErrors",
                                   "Udp_NoPorts",
                                   "Udp_OutDatagrams",
                                   "Udp_RcvbufErrors",
                                   "Udp_SndbufErrors"};
        for (QByteArray& name : expected)
            name.prepend("netstat_");
        // Only the set of families matters here, so both lists are sorted before they are
        // compared. As the lists must be equal, a field outside node_exporter's defaults fails the
        // test as well.
        QByteArrayList read = stems(out);
        std::sort(read.begin(), read.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(read, expected);
        const QStringList series = allSeries(out);
        // A counter past 32 bits, and a gauge at 0 that must still have its series.
        for (const char* line : {"netstat_Tcp_RetransSegs 621387", "netstat_Ip_Forwarding 1",
                                 "netstat_IpExt_InOctets 187164299852", "netstat_Tcp_CurrEstab 0",
                                 "netstat_Udp_NoPorts 345", "netstat_TcpExt_TCPTimeouts 2379",
                                 "netstat_Icmp6_OutMsgs 2060"})
            QVERIFY2(series.contains(QLatin1String(line)), line);
    }

    void protocolCountersOfOddTables_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QStringList>("expected");
        // Names and values pair up by position. RetransSegs has no value and gets no series, not a
        // zero.
        QTest::newRow("values that end early")
            << QByteArray("Tcp: InSegs OutSegs RetransSegs\nTcp: 5 6\n")
            << QStringList{"netstat_Tcp_InSegs 5", "netstat_Tcp_OutSegs 6"};
        // The Udp names are followed by a Tcp line, so they have no values. That Tcp line must
        // then be taken as the names of the next pair; stepping two lines at a time would lose the
        // 9.
        QTest::newRow("names without their values, then a whole pair")
            << QByteArray("Udp: NoPorts InErrors\nTcp: InSegs\nTcp: 9\n")
            << QStringList{"netstat_Tcp_InSegs 9"};
        QTest::newRow("a protocol twice keeps its first values")
            << QByteArray("Tcp: InSegs\nTcp: 1\nTcp: InSegs\nTcp: 2\n")
            << QStringList{"netstat_Tcp_InSegs 1"};
        // A minus sign is accepted, so CurrEstab keeps -3, while a word and 2 to the power of 64
        // are dropped without harm to the field after them.
        QTest::newRow("garbage and numbers past 64 bits are left out")
            << QByteArray("Tcp: InSegs OutSegs CurrEstab\nTcp: x 18446744073709551616 -3\n")
            << QStringList{"netstat_Tcp_CurrEstab -3"};
        // The first word names a protocol only if it ends in a colon.
        QTest::newRow("no colon, no pair") << QByteArray("Tcp InSegs\nTcp 1\n") << QStringList{};
        QTest::newRow("an empty file") << QByteArray() << QStringList{};
    }

    void protocolCountersOfOddTables()
    {
        QFETCH(QByteArray, table);
        QFETCH(QStringList, expected);
        ProtocolCounters counters;
        counters.readTable(table);
        MetricFamilies out;
        counters.addFamilies(out);
        // The whole list is compared, so a series that should have been left out fails the row
        // too.
        QCOMPARE(allSeries(out), expected);
    }

    void protocolCountersOfOddIpv6Lines()
    {
        ProtocolCounters counters;
        // The first Ip6InOctets wins over the second. Left out are a line with two values, a key
        // with nothing before its 6, and a value that is no number. Two tabs in a row separate as
        // well as one.
        counters.readIpv6("Ip6InOctets 12\nIp6InOctets 13\nUdp6InErrors\t4 5\n6InErrors 1\n"
                          "Udp6NoPorts x\nIcmp6InMsgs\t\t7\n");
        // The first value also holds across the two kinds of file: the table names the same field
        // as Ip6_InOctets, and its 99 does not replace the 12.
        counters.readTable("Ip6: InOctets\nIp6: 99\n");
        MetricFamilies out;
        counters.addFamilies(out);
        QCOMPARE(allSeries(out),
                 QStringList({"netstat_Ip6_InOctets 12", "netstat_Icmp6_InMsgs 7"}));
    }

    void socketsOfTheRecordedMachine()
    {
        SocketCounts counts;
        counts.read(recorded("sockstat"));
        counts.read(recorded("sockstat6"));
        MetricFamilies out;
        // The second argument is the page size, since the kernel counts socket memory in pages:
        // 344 pages of 4096 bytes are the 1409024 expected for TCP below.
        counts.addFamilies(out, 4096);
        QByteArrayList read = stems(out);
        // Only the stems read are sorted; the expected list is already written in byte order.
        // There 6 comes before the underscore and capitals before small letters, so FRAG6 precedes
        // FRAG and sockets comes last. A new entry has to go in its place.
        std::sort(read.begin(), read.end());
        // Those node_exporter shows on this machine.
        QCOMPARE(read,
                 QByteArrayList({"sockstat_FRAG6_inuse", "sockstat_FRAG6_memory",
                                 "sockstat_FRAG_inuse", "sockstat_FRAG_memory",
                                 "sockstat_RAW6_inuse", "sockstat_RAW_inuse", "sockstat_TCP6_inuse",
                                 "sockstat_TCP_alloc", "sockstat_TCP_inuse", "sockstat_TCP_mem",
                                 "sockstat_TCP_mem_bytes", "sockstat_TCP_orphan", "sockstat_TCP_tw",
                                 "sockstat_UDP6_inuse", "sockstat_UDP_inuse", "sockstat_UDP_mem",
                                 "sockstat_UDP_mem_bytes", "sockstat_sockets_used"}));
        const QStringList series = allSeries(out);
        for (const char* line :
             {"sockstat_sockets_used 21", "sockstat_TCP_mem 344", "sockstat_TCP_mem_bytes 1409024",
              "sockstat_UDP_mem_bytes 4194304", "sockstat_TCP_tw 1950", "sockstat_TCP6_inuse 0"})
            QVERIFY2(series.contains(QLatin1String(line)), line);
    }

    void socketsOfOddLines()
    {
        SocketCounts counts;
        // Each line has something to leave out: an unknown key (spare), a key without a value
        // (orphan), a repeated protocol, a word for a number, a name with a blank in it, and a
        // protocol with no pairs at all.
        counts.read("sockets: used 3 spare 1\nTCP: inuse 4 orphan\nTCP: inuse 5\n"
                    "UDP: inuse x mem 2 mem_bytes 1\nbad line: inuse 1\nRAW:\n");
        // A second read does not replace what the first one found, so TCP stays at 4.
        counts.read("TCP: inuse 6\n");
        MetricFamilies out;
        counts.addFamilies(out, 4096);
        // mem_bytes is worked out from mem, 2 pages of 4096 bytes, and the 1 that the text gives
        // under that name is ignored.
        QCOMPARE(allSeries(out),
                 QStringList({"sockstat_sockets_used 3", "sockstat_TCP_inuse 4",
                              "sockstat_UDP_mem 2", "sockstat_UDP_mem_bytes 8192"}));
    }

    void softnetOfTheRecordedMachine()
    {
        MetricFamilies out;
        addSoftnetFamilies(recorded("softnet_stat"), out);
        QCOMPARE(stems(out), QByteArrayList({"softnet_processed_total", "softnet_dropped_total",
                                             "softnet_times_squeezed_total"}));
        for (const MetricFamily& family : out) {
            QCOMPARE(family.type, MetricType::Counter);
            QCOMPARE(family.series.size(), 15);
            // CPUs are numbered from 0, so the last of the 15 is 14.
            QCOMPARE(family.series.last().labels.first().value, QStringLiteral("14"));
        }
        QCOMPARE(seriesOf(out, "softnet_processed_total").first(),
                 QStringLiteral("softnet_processed_total{cpu=0} 19758666"));
        QCOMPARE(seriesOf(out, "softnet_times_squeezed_total").at(1),
                 QStringLiteral("softnet_times_squeezed_total{cpu=1} 1"));
    }

    void softnetOfOtherKernels_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("expected");
        // Nine columns of nine characters each, counting the blank before them. After the first
        // three columns they make twelve, so whatever follows is column 13, where newer kernels
        // write the CPU's number. Cutting to 72 characters leaves eight columns, and eleven in
        // all.
        const QByteArray zeros = " 00000000 00000000 00000000 00000000 00000000 00000000"
                                 " 00000000 00000000 00000000";
        // Before 5.10: eleven columns, the CPU by the line's place.
        QTest::newRow("an older kernel")
            << QByteArray("0000000a 00000001 00000002" + zeros.left(72) + "\n" +
                          "0000000b 00000000 00000000" + zeros.left(72) + "\n")
            << QStringList{"softnet_processed_total{cpu=0} 10",
                           "softnet_processed_total{cpu=1} 11"};
        // CPU 1 offline: the kernel writes no line for it.
        QTest::newRow("an offline CPU")
            << QByteArray("0000000a 00000001 00000002" + zeros + " 00000000\n" +
                          "000000ff 00000000 00000000" + zeros + " 00000002 00000000 00000000\n")
            << QStringList{"softnet_processed_total{cpu=0} 10",
                           "softnet_processed_total{cpu=2} 255"};
        // The first line has a digit that is not hexadecimal and is dropped whole, although its
        // first column could be read. The second is too short. Of the two lines for CPU 3 the
        // first counts, with 0x0c, which is 12.
        QTest::newRow("garbage, a short line and a CPU twice")
            << QByteArray("0000000a 0000000g 00000002\n00000001 00000002\n"
                          "0000000c 00000000 00000000" +
                          zeros + " 00000003\n0000000d 00000000 00000000" + zeros + " 00000003\n")
            << QStringList{"softnet_processed_total{cpu=3} 12"};
    }

    void softnetOfOtherKernels()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, expected);
        MetricFamilies out;
        addSoftnetFamilies(text, out);
        QCOMPARE(seriesOf(out, "softnet_processed_total"), expected);
    }

    void conntrackOfTheRecordedMachine()
    {
        const ConntrackStatistics statistics =
            parseConntrackStatistics(recorded("stat/nf_conntrack"));
        // Each CPU's line repeats the size of the one table, so entries is taken once, 11492 here,
        // and not added up.
        QCOMPARE(statistics.entries, std::optional<double>(0x2ce4));
        MetricFamilies out;
        addConntrackFamilies(statistics.entries, parseSysctlNumber("262144\n"), statistics, out);
        QCOMPARE(
            stems(out),
            QByteArrayList({"nf_conntrack_entries", "nf_conntrack_entries_limit",
                            "nf_conntrack_stat_found", "nf_conntrack_stat_invalid",
                            "nf_conntrack_stat_ignore", "nf_conntrack_stat_insert",
                            "nf_conntrack_stat_insert_failed", "nf_conntrack_stat_drop",
                            "nf_conntrack_stat_early_drop", "nf_conntrack_stat_search_restart"}));
        // The invalid packets of all 15 CPUs.
        double invalid = 0;
        // The total is worked out again from the raw text: the heading line is skipped and the
        // fifth column of each line is read as hexadecimal.
        for (const QByteArray& line : recorded("stat/nf_conntrack").split('\n').mid(1))
            if (!line.isEmpty())
                invalid += line.simplified().split(' ').at(4).toUInt(nullptr, 16);
        // With a sum of 0 the comparison below could pass without showing that the lines are added
        // up.
        QVERIFY(invalid > 0);
        QCOMPARE(seriesOf(out, "nf_conntrack_stat_invalid"),
                 QStringList{"nf_conntrack_stat_invalid " + QString::number(invalid, 'g', 17)});
        QCOMPARE(seriesOf(out, "nf_conntrack_entries_limit"),
                 QStringList{"nf_conntrack_entries_limit 262144"});
    }

    void conntrackOfOddTables()
    {
        // An older kernel's columns, a column twice, a short line, garbage.
        const ConntrackStatistics statistics = parseConntrackStatistics(
            "entries searched found new invalid invalid delete_list drop\n"
            "00000010 00000001 00000002 00000003 00000004 00000005 00000006 00000007\n"
            "00000010 00000001 00000002\n"
            "00000010 00000001 0000000x 00000003 00000004 00000005 00000006 00000007\n"
            "00000011 00000001 00000002 00000003 00000004 00000005 00000006 00000007 00000008\n");
        // The 0x10 of the first line; the last line says 0x11 and does not change it.
        QCOMPARE(statistics.entries, std::optional<double>(16));
        MetricFamilies out;
        // No entries are passed and "12 13" is not a single number, so neither of those two
        // families may appear, even though the statistics hold an entry count of their own.
        addConntrackFamilies(std::nullopt, parseSysctlNumber("12 13\n"), statistics, out);
        // Only the first and the last line count: 2 + 2 found, 4 + 4 invalid, 7 + 7 dropped. The
        // second is short, the third has a value that is no hexadecimal number, and the extra
        // column of the last does no harm. The repeated invalid column, with its 5, is not added.
        QCOMPARE(allSeries(out),
                 QStringList({"nf_conntrack_stat_found 4", "nf_conntrack_stat_invalid 8",
                              "nf_conntrack_stat_drop 14"}));

        // Headings without a single line of values give no sums, not sums of 0.
        QCOMPARE(parseConntrackStatistics("entries found\n").sums.size(), 0);
        QCOMPARE(parseSysctlNumber(""), std::nullopt);
        QCOMPARE(parseSysctlNumber("-1"), std::optional<double>(-1));
    }

    void arpEntries_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("the recorded machine")
            << recorded("arp") << QStringList{"arp_entries{device=eth0} 1"};
        const QByteArray head =
            "IP address       HW type     Flags       HW address            Mask     Device\n";
        // The eth1 entry has flags 0x0, so its address is not resolved, and it is still counted.
        // The fourth line ends before its device and counts for none, which leaves br0 at 2.
        QTest::newRow("devices in turn, an incomplete entry, a short line")
            << head + "10.0.0.1 0x1 0x2 aa:bb:cc:dd:ee:01 * br0\n"
                      "10.0.0.2 0x1 0x0 00:00:00:00:00:00 * eth1\n"
                      "10.0.0.3 0x1 0x2 aa:bb:cc:dd:ee:03 * br0\n"
                      "10.0.0.4 0x1 0x2 aa:bb:cc:dd:ee:04 *\n"
                      "10.0.0.5 0x1 0x2 aa:bb:cc:dd:ee:05 * \xff\x71\n"
            << QStringList{"arp_entries{device=br0} 2", "arp_entries{device=eth1} 1",
                           "arp_entries{device=\\xffq} 1"};
        QTest::newRow("the header alone") << head << QStringList{};
    }

    void arpEntries()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, expected);
        MetricFamilies out;
        addArpFamilies(text, out);
        QCOMPARE(allSeries(out), expected);
    }
};

// This main creates no application object, so the slots here must do without an event loop. The
// moc file is included below because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_APPLESS_MAIN(TestNodeNetwork)
#include "tst_nodenetwork.moc"
