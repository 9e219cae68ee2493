#include "collect/linux/filereader.h"
#include "collect/linux/heldfiles.h"
#include "collect/linux/linkstates.h"
#include "collect/linux/linuxcollector.h"
#include "collect/linux/node/linkattributes.h"
#include "ownnetwork.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

// veth links in a network namespace of the test's own, with a sysfs of that
// namespace: the operstate files the collector holds open must follow links
// that go, come back under the same name, and trade names.
class TestLiveLinks : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void heldFileOfAGoneLinkIsNotRead();
    void collectorFollowsRenamedAndRemadeLinks();
    void collectorFollowsLinksMovedDownAPlace();
    void collectorDumpsPastItsHeldFiles();
    void dumpGivesWhatSysfsSays();
};

namespace {

QString namespaceFailure;

// One Ethernet frame out of a link, so that it and its peer move bytes.
bool sendFrame(const QString& link)
{
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = int(::if_nametoindex(link.toLatin1().constData()));
    to.sll_halen = 6;
    std::memset(to.sll_addr, 0xff, 6);
    unsigned char frame[60] = {};
    std::memset(frame, 0xff, 6); // to everyone
    frame[6] = 0x02;             // from a local address
    frame[12] = 0x88;            // an EtherType for local experiments
    frame[13] = 0xb5;
    const bool sent =
        to.sll_ifindex > 0 && ::sendto(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&to),
                                       sizeof to) == ssize_t(sizeof frame);
    ::close(fd);
    return sent;
}

// This process's descriptors open on a link's operstate file.
int heldOperstates()
{
    int held = 0;
    for (const QFileInfo& fd :
         QDir(QStringLiteral("/proc/self/fd"))
             .entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        held += fd.symLinkTarget().endsWith(QLatin1String("/operstate")) ? 1 : 0;
    return held;
}

QString listed(collect::LinuxCollector& collector)
{
    QStringList names;
    for (const metrics::NetSample& net : collector.collect().network)
        names << net.name;
    std::sort(names.begin(), names.end());
    return names.join(u' ');
}

} // namespace

void TestLiveLinks::init()
{
    if (!namespaceFailure.isEmpty())
        QSKIP(qPrintable("no network namespace of its own here: " + namespaceFailure));
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
        QSKIP("no ip command here (iproute2)");
    // A kernel without veth (a module not there) cannot run these.
    static const bool haveVeth =
        ip({"link", "add", "probe0", "type", "veth", "peer", "name", "probe1"}) &&
        ip({"link", "del", "probe0"});
    if (!haveVeth)
        QSKIP("no veth links here");
    // Each test starts with no links but lo.
    for (const QString& name :
         QDir(QStringLiteral("/sys/class/net")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Deleting one end of a pair deletes the other.
        if (name != u"lo" && QFileInfo::exists(QStringLiteral("/sys/class/net/") + name))
            ip({"link", "del", name});
    }
}

void TestLiveLinks::heldFileOfAGoneLinkIsNotRead()
{
    collect::FileReader files;
    collect::HeldFiles held(files, u"sys/class/net", 4);
    const auto state = [&held] { return held.readBytes(0, u"a0/operstate").trimmed(); };

    QVERIFY(ip({"link", "add", "a0", "type", "veth", "peer", "name", "b0"}));
    QVERIFY(ip({"link", "set", "a0", "up"}));
    QTRY_COMPARE(state(), QByteArrayView("lowerlayerdown"));
    QCOMPARE(held.held(), 1);

    QVERIFY(ip({"link", "del", "a0"}));
    QCOMPARE(state(), QByteArrayView());
    QCOMPARE(held.held(), 0);

    // Under the same name again, both ends up.
    QVERIFY(ip({"link", "add", "a0", "type", "veth", "peer", "name", "b0"}));
    QVERIFY(ip({"link", "set", "a0", "up"}));
    QVERIFY(ip({"link", "set", "b0", "up"}));
    QTRY_COMPARE(state(), QByteArrayView("up"));
    QCOMPARE(held.held(), 1);
}

void TestLiveLinks::collectorFollowsRenamedAndRemadeLinks()
{
    collect::LinuxCollector collector;
    for (const char* pair : {"0", "1"}) {
        const QString p = QStringLiteral("p") + pair, q = QStringLiteral("q") + pair;
        QVERIFY(ip({"link", "add", p, "type", "veth", "peer", "name", q}));
        QVERIFY(ip({"link", "set", p, "up"}));
        QVERIFY(ip({"link", "set", q, "up"}));
    }
    QTRY_VERIFY(sendFrame("p0") && sendFrame("p1") && listed(collector) == "p0 p1 q0 q1");

    // p0 and p1 trade names; only the one now called p1 comes up again. Its
    // peer q0 is up, q1 has its lower layer down, which is not down.
    QVERIFY(ip({"link", "set", "p0", "down"}));
    QVERIFY(ip({"link", "set", "p1", "down"}));
    QVERIFY(ip({"link", "set", "p0", "name", "t0"}));
    QVERIFY(ip({"link", "set", "p1", "name", "p0"}));
    QVERIFY(ip({"link", "set", "t0", "name", "p1"}));
    QVERIFY(ip({"link", "set", "p1", "up"}));
    QTRY_COMPARE(listed(collector), "p1 q0 q1");

    // The pair p1 and q0 goes and comes back under the same names, then p1
    // goes down: q0 is left with its lower layer down.
    QVERIFY(ip({"link", "del", "p1"}));
    QTRY_COMPARE(listed(collector), "q1");
    QVERIFY(ip({"link", "add", "p1", "type", "veth", "peer", "name", "q0"}));
    QVERIFY(ip({"link", "set", "p1", "up"}));
    QVERIFY(ip({"link", "set", "q0", "up"}));
    QTRY_VERIFY(sendFrame("p1") && listed(collector) == "p1 q0 q1");
    QVERIFY(ip({"link", "set", "p1", "down"}));
    QTRY_COMPARE(listed(collector), "q0 q1");
}

// /proc/net/dev lists links by number; a link moved in from another
// namespace keeps its number, and so may come before links already held.
// Made here with a number of its own choosing.
void TestLiveLinks::collectorFollowsLinksMovedDownAPlace()
{
    collect::LinuxCollector collector;
    QVERIFY(ip(
        {"link", "add", "p0", "index", "40", "type", "veth", "peer", "name", "q0", "index", "41"}));
    QVERIFY(ip({"link", "set", "p0", "up"}));
    QVERIFY(ip({"link", "set", "q0", "up"}));
    QTRY_VERIFY(sendFrame("p0") && listed(collector) == "p0 q0");

    QVERIFY(ip(
        {"link", "add", "n0", "index", "30", "type", "veth", "peer", "name", "m0", "index", "31"}));
    QVERIFY(ip({"link", "set", "n0", "up"}));
    QVERIFY(ip({"link", "set", "m0", "up"}));
    QTRY_VERIFY(sendFrame("n0") && listed(collector) == "m0 n0 p0 q0");
    QVERIFY(ip({"link", "set", "n0", "down"}));
    QTRY_COMPARE(listed(collector), "m0 p0 q0");
}

// Under a low descriptor limit the collector holds few files, and past as
// many busy links as it holds it reads their states from one dump instead:
// the same links, and no operstate file left open.
void TestLiveLinks::collectorDumpsPastItsHeldFiles()
{
    if (!collect::LinkStates().available())
        QSKIP("rtnetlink refuses its socket here");
    for (const char* pair : {"0", "1"}) {
        const QString p = QStringLiteral("p") + pair, q = QStringLiteral("q") + pair;
        QVERIFY(ip({"link", "add", p, "type", "veth", "peer", "name", q}));
        QVERIFY(ip({"link", "set", p, "up"}));
        QVERIFY(ip({"link", "set", q, "up"}));
    }
    // The pair p1 and q1 is left with q1 down, so that its state matters.
    collect::LinuxCollector collector;
    QTRY_VERIFY(sendFrame("p0") && sendFrame("p1") && listed(collector) == "p0 p1 q0 q1");
    QVERIFY(ip({"link", "set", "q1", "down"}));
    QTRY_COMPARE(listed(collector), "p0 p1 q0");

    // Four busy links, files enough for all: each one's file is held.
    collector.limitHeldFiles(8);
    QCOMPARE(listed(collector), "p0 p1 q0");
    QCOMPARE(heldOperstates(), 4);
    // Files for one (however the collector shares them out): the dump.
    collector.limitHeldFiles(1);
    QCOMPARE(listed(collector), "p0 p1 q0");
    QCOMPARE(heldOperstates(), 0);
    QVERIFY(ip({"link", "set", "q1", "up"}));
    QTRY_COMPARE(listed(collector), "p0 p1 q0 q1");
    QCOMPARE(heldOperstates(), 0);
    // Files enough again: back to them.
    collector.limitHeldFiles(8);
    QCOMPARE(listed(collector), "p0 p1 q0 q1");
    QCOMPARE(heldOperstates(), 4);
}

// What one dump gives of each link (with speed and duplex from sysfs where
// the link runs) is what its sysfs files say: links up and down, one whose
// peer is down (no carrier), another MTU, an alias, a name of other bytes.
void TestLiveLinks::dumpGivesWhatSysfsSays()
{
    collect::LinkStates states;
    if (!states.available())
        QSKIP("rtnetlink refuses its socket here");
    QVERIFY(ip({"link", "set", "lo", "up"}));
    QVERIFY(ip({"link", "add", "va", "type", "veth", "peer", "name", "vb"}));
    QVERIFY(ip({"link", "add", "vc", "type", "veth", "peer", "name", "vd"}));
    QVERIFY(ip({"link", "add", "ve", "type", "veth", "peer", "name", "v\xc3\xa9"}));
    for (const char* up : {"va", "vb", "vc", "ve"})
        QVERIFY(ip({"link", "set", up, "up"}));
    QVERIFY(ip({"link", "set", "va", "mtu", "9000"}));
    QVERIFY(ip({"link", "set", "vb", "alias", "  the other end  "}));
    QVERIFY(ip({"link", "set", "vc", "address", "02:00:00:0a:bc:de"}));

    collect::FileReader files;
    const auto compareAll = [&] {
        const std::optional<QList<collect::rtnetlink::LinkRecord>> links = states.readLinks();
        if (!links)
            return QStringLiteral("no dump");
        QStringList differ;
        QStringList names;
        for (const collect::rtnetlink::LinkRecord& link : *links) {
            names << link.name;
            metrics::node::DeviceAttributes fromFiles, fromDump;
            fromFiles.device = fromDump.device = link.name;
            collect::node::readAttributeFiles(files, fromFiles);
            collect::node::takeLinkAttributes(link, fromDump);
            if (collect::node::hasLinkSettings(link))
                collect::node::readAttributeFiles(files, fromDump, true);
            for (int file = 0; file < int(std::size(metrics::node::kDeviceAttributeFiles));
                 ++file) {
                const QByteArray a = metrics::node::attribute(fromFiles, file);
                const QByteArray b = metrics::node::attribute(fromDump, file);
                if (a != b)
                    differ << link.name + u'/' +
                                  QLatin1String(metrics::node::kDeviceAttributeFiles[file]) + u'=' +
                                  QString::fromUtf8(a) + u'|' + QString::fromUtf8(b);
            }
        }
        std::sort(names.begin(), names.end());
        return names.join(u' ') + u';' + differ.join(u' ');
    };
    // The veths come up a moment after they are set up.
    QTRY_COMPARE(compareAll(), QString::fromUtf8("lo va vb vc vd ve v\xc3\xa9;"));
    QVERIFY(ip({"link", "set", "vb", "down"}));
    QTRY_COMPARE(compareAll(), QString::fromUtf8("lo va vb vc vd ve v\xc3\xa9;"));
}

int main(int argc, char** argv)
{
    namespaceFailure = enterOwnNetwork();
    QCoreApplication application(argc, argv);
    TestLiveLinks test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_livelinks.moc"
