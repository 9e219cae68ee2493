/*
 * Checks the metric families that the network sources build from files under /proc and /sys, read
 * below a root other than the machine's own. One test reads a recorded tree kept with the test
 * data; the others write a small tree into a temporary directory and remove it again. Each test
 * points a FileReader at its root, wraps it in a Place, runs either all of NodeSources or a single
 * reader, and then looks families up by stem and series by label. NaN stands for a series that is
 * not there, so absence can be tested like a value.
 */
#include "collect/linux/filereader.h"
#include "collect/linux/node/networksources.h"
#include "collect/linux/node/nodesources.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace collect;
using namespace collect::node;

namespace {

// VISTREL_TEST_DATA has to be a string literal, since it is joined to the path after it at compile
// time.
const QString kTree = QStringLiteral(VISTREL_TEST_DATA "/node/network/tree");

// The paths carry no leading slash and are taken below the reader's root. The defaults suit a tree
// read as the machine's own; the conntrack test passes another procNet and liveRoot.
Place placeIn(FileReader& files, const QString& procNet = QStringLiteral("proc/net"),
              bool liveRoot = true)
{
    return Place{files,   procNet,     QStringLiteral("proc/self/mountinfo"), {}, liveRoot, {},
                 nullptr, std::nullopt};
}

// The value of the series of `stem` whose labels hold every one of `labels`;
// NaN when there is none.
double valueOf(const metrics::MetricFamilies& families, const QByteArray& stem,
               const QList<metrics::MetricLabel>& labels = {})
{
    const metrics::MetricFamily* family = metrics::findFamily(families, stem);
    if (!family)
        return qQNaN();
    // The wanted labels need only be a subset: {"device", "eth0"} alone finds a network_info
    // series that also carries duplex and operstate. The first match wins, so too few labels can
    // hide a second series. A wanted label with an empty value must still be present on the
    // series.
    for (const metrics::MetricSeries& series : family->series) {
        bool all = true;
        for (const metrics::MetricLabel& wanted : labels) {
            bool found = false;
            for (const metrics::MetricLabel& label : series.labels)
                found = found || (label.name == wanted.name && label.value == wanted.value);
            all = all && found;
        }
        if (all)
            return series.value;
    }
    return qQNaN();
}

// Takes the value of each series' first label, in the order of the series, so it needs at least
// one label on each and the device label in front. A missing family gives an empty list.
QStringList devicesOf(const metrics::MetricFamilies& families, const QByteArray& stem)
{
    QStringList devices;
    if (const metrics::MetricFamily* family = metrics::findFamily(families, stem))
        for (const metrics::MetricSeries& series : family->series)
            devices << series.labels.first().value;
    return devices;
}

// Files made by their names' bytes, which a QString path cannot hold, and
// removed the same way.
class RawTree
{
public:
    explicit RawTree(const QString& root) : root(QFile::encodeName(root) + '/') {}
    // The trailing slash that write() leaves on directories tells them from files here. rmdir
    // takes only empty directories, hence the order of the list. In the tests the RawTree is
    // declared after its QTemporaryDir, so it is destroyed first, while the root still stands.
    ~RawTree()
    {
        for (const QByteArray& path : std::as_const(made))
            path.endsWith('/') ? ::rmdir(path.constData()) : ::unlink(path.constData());
    }
    // A copy would remove the same paths a second time.
    RawTree(const RawTree&) = delete;
    RawTree& operator=(const RawTree&) = delete;

    // Writes one file at a path relative to the root, making the directories above it; false on
    // the first call that fails. For "sys/class/net/eth9/mtu" the loop makes sys/, sys/class/,
    // sys/class/net/ and sys/class/net/eth9/, and leaves mtu as the file.
    bool write(const QByteArray& path, const QByteArray& text)
    {
        QByteArray at = root;
        const QByteArrayList parts = path.split('/');
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            at += parts.at(i) + '/';
            // Only a directory made by this call is noted for removal. One that exists already, as
            // sys/class/net/ does for the second link, is simply used.
            if (::mkdir(at.constData(), 0755) == 0)
                made.prepend(at);
            else if (errno != EEXIST)
                return false;
        }
        at += parts.last();
        const int fd = ::open(at.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        // Noted before the write, so that a file cut short is removed too.
        made.prepend(at);
        const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
        ::close(fd);
        return written;
    }

private:
    QByteArray root;
    QByteArrayList made; // newest first, so that a directory goes after what it holds
};

} // namespace

class TestNetworkSources : public QObject
{
    Q_OBJECT

private slots:
    void readsTheRecordedMachine()
    {
        FileReader files(kTree);
        NodeSources sources(placeIn(files));
        const metrics::MetricFamilies families = sources.read();

        QSet<QByteArray> stems;
        for (const metrics::MetricFamily& family : families) {
            // A lookup by stem gives back one family, so a second one under the same stem would go
            // unseen by the checks below.
            QVERIFY2(!stems.contains(family.stem), family.stem.constData());
            QVERIFY2(!family.series.isEmpty(), family.stem.constData());
            stems.insert(family.stem);
        }
        // lo has attributes, but node_exporter leaves its counters out.
        QCOMPARE(devicesOf(families, "network_receive_bytes_total"),
                 QStringList({"ifb0", "ifb1", "eth0", "cni-podman0"}));
        QCOMPARE(devicesOf(families, "network_up"),
                 QStringList({"lo", "ifb0", "ifb1", "eth0", "cni-podman0"}));
        QCOMPARE(valueOf(families, "network_up", {{"device", "eth0"}}), 1.0);
        QCOMPARE(valueOf(families, "network_up", {{"device", "lo"}}), 0.0);
        // The ifb links are down: sysfs has no carrier for them.
        QCOMPARE(devicesOf(families, "network_carrier"),
                 QStringList({"lo", "eth0", "cni-podman0"}));
        QCOMPARE(valueOf(families, "network_mtu_bytes", {{"device", "eth0"}}), 1400.0);
        // Every link here says -1 or nothing for its speed.
        QVERIFY(!metrics::findFamily(families, "network_speed_bytes"));
        QCOMPARE(valueOf(families, "network_info",
                         {{"device", "ifb0"},
                          {"duplex", ""},
                          {"operstate", "down"},
                          {"address", "22:9b:76:b9:92:75"}}),
                 1.0);
        QCOMPARE(valueOf(families, "network_info", {{"device", "eth0"}, {"duplex", "unknown"}}),
                 1.0);
        QCOMPARE(valueOf(families, "netstat_Tcp_RetransSegs"), 621387.0);
        QCOMPARE(valueOf(families, "sockstat_sockets_used"), 21.0);
        // The kernel counts this memory in pages, and the recorded 344 is scaled by the page size
        // of the machine running the test: 1409024 bytes with pages of 4096.
        QCOMPARE(valueOf(families, "sockstat_TCP_mem_bytes"),
                 344.0 * double(::sysconf(_SC_PAGESIZE)));
        // Only the number of series matters here, not the label values.
        QCOMPARE(devicesOf(families, "softnet_processed_total").size(), 15);
        QCOMPARE(valueOf(families, "nf_conntrack_entries"), 11492.0);
        QCOMPARE(valueOf(families, "nf_conntrack_entries_limit"), 262144.0);
        QCOMPARE(valueOf(families, "arp_entries", {{"device", "eth0"}}), 1.0);
    }

    // A name that is not UTF-8 is listed as its escaped text, and its
    // attributes are found by its own bytes.
    void findsAnOddNamesAttributesByItsBytes()
    {
#ifndef Q_OS_LINUX
        QSKIP("names are made by their bytes with Linux calls");
#else
        QTemporaryDir root;
        QVERIFY(root.isValid());
        RawTree tree(root.path());
        // The first name is the byte 0xff and a q, which is not valid UTF-8; its label is the five
        // characters \xffq. The counters run from 1 to 16, so a value read from the wrong column
        // shows.
        QVERIFY(tree.write("proc/net/dev", "Inter-|\n face |\n"
                                           "\xff\x71: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"
                                           "  eth9: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"));
        QVERIFY(tree.write("sys/class/net/\xff\x71/mtu", "1280\n"));
        QVERIFY(tree.write("sys/class/net/\xff\x71/operstate", "up\n"));
        QVERIFY(tree.write("sys/class/net/eth9/mtu", "9000\n"));
        QVERIFY(tree.write("sys/class/net/eth9/speed", "25000\n"));
        // What the escaped text would name, were it taken for the bytes.
        QVERIFY(tree.write("sys/class/net/\\xffq/mtu", "1\n"));
        FileReader files(root.path());
        Place place = placeIn(files);
        metrics::MetricFamilies families;
        readNetworkDevices(place, families);
        // 1280 comes from the directory named by the raw bytes; 1 would mean that the escaped text
        // had been used as a path.
        QCOMPARE(valueOf(families, "network_mtu_bytes", {{"device", "\\xffq"}}), 1280.0);
        QCOMPARE(valueOf(families, "network_up", {{"device", "\\xffq"}}), 1.0);
        QCOMPARE(valueOf(families, "network_receive_bytes_total", {{"device", "\\xffq"}}), 1.0);
        QCOMPARE(valueOf(families, "network_mtu_bytes", {{"device", "eth9"}}), 9000.0);
        // sysfs gives the speed in megabits per second, each 125000 bytes: 25000 becomes
        // 3125000000. The factor is a double because that product does not fit a 32-bit int.
        QCOMPARE(valueOf(families, "network_speed_bytes", {{"device", "eth9"}}), 25000 * 125000.0);
        QCOMPARE(devicesOf(families, "network_mtu_bytes"), QStringList({"\\xffq", "eth9"}));
#endif
    }

    // proc/sys/net answers for the agent's own network namespace: a host
    // watched through its root has its count from its own statistics.
    void conntrackCountsTheWatchedNamespace_data()
    {
        QTest::addColumn<bool>("liveRoot");
        QTest::addColumn<bool>("withStatistics");
        QTest::addColumn<double>("entries");
        // Statistics give 77 whatever liveRoot says. Without them the count file's 5 is used only
        // for a live root, and otherwise no series is expected at all.
        QTest::newRow("a host, its statistics") << false << true << 77.0;
        QTest::newRow("a host without statistics") << false << false << qQNaN();
        QTest::newRow("the agent's own, its statistics") << true << true << 77.0;
        QTest::newRow("the agent's own, its count") << true << false << 5.0;
    }

    void conntrackCountsTheWatchedNamespace()
    {
        QFETCH(bool, liveRoot);
        QFETCH(bool, withStatistics);
        QFETCH(double, entries);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        RawTree tree(root.path());
        QVERIFY(tree.write("proc/sys/net/netfilter/nf_conntrack_count", "5\n"));
        QVERIFY(tree.write("proc/sys/net/netfilter/nf_conntrack_max", "65536\n"));
        // Entries are hexadecimal: 4d is 4 * 16 + 13 = 77. Both lines repeat the same total, so
        // the expected result is 77 and not the sum, 154.
        if (withStatistics)
            QVERIFY(tree.write("proc/1/net/stat/nf_conntrack", "entries invalid\n"
                                                               "0000004d 00000001\n"
                                                               "0000004d 00000002\n"));
        FileReader files(root.path());
        Place place = placeIn(files, QStringLiteral("proc/1/net"), liveRoot);
        metrics::MetricFamilies families;
        readConntrack(place, families);
        const double read = valueOf(families, "nf_conntrack_entries");
        // NaN compares unequal even to itself, so the row that expects no series is checked with
        // qIsNaN.
        if (qIsNaN(entries))
            QVERIFY2(qIsNaN(read), qPrintable(QString::number(read)));
        else
            QCOMPARE(read, entries);
        // The limit is expected in all four rows, also where the count beside it must not be used.
        QCOMPARE(valueOf(families, "nf_conntrack_entries_limit"), 65536.0);
        QCOMPARE(qIsNaN(valueOf(families, "nf_conntrack_stat_invalid")), !withStatistics);
    }

    // A machine without the files (a container without /sys, no conntrack)
    // gives no families, not empty ones.
    void anEmptyRootGivesNothing()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("proc/net")));
        FileReader files(root.path());
        NodeSources sources(placeIn(files));
        const metrics::MetricFamilies families = sources.read();
        // Passes with no families at all; what fails is a family that is there without a series.
        for (const metrics::MetricFamily& family : families)
            QVERIFY2(!family.series.isEmpty(), family.stem.constData());
    }
};

// Runs the slots without creating an application object; none of these tests uses an event loop.
QTEST_APPLESS_MAIN(TestNetworkSources)
#include "tst_networksources.moc"
