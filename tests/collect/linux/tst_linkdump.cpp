/*
 * Checks the reader of rtnetlink link dumps against bytes, with no socket involved. Small builders
 * assemble attributes into messages and messages into datagrams, while other datagrams are loaded
 * from recorded files. The table-driven tests pass both kinds through one helper, which feeds the
 * reader datagram by datagram and flattens the outcome into a line of text to compare. A further
 * test reads the recorded dump into full link records and checks the sysfs-style attributes
 * derived from them. The sequence number given to the reader must match the one in the messages,
 * since replies with another number are stepped over.
 */
#include "collect/linux/linkdump.h"
#include "collect/linux/node/linkattributes.h"

#include <QFile>
#include <QtTest>

#include <cstring>
#include <vector>

using collect::rtnetlink::DumpStep;

namespace {

using Datagrams = QList<QByteArray>;

constexpr quint32 kSequence = 7;
constexpr quint16 kMulti = 0x2; // NLM_F_MULTI, as the kernel marks a dump's parts

template <typename T> QByteArray bytesOf(T value)
{
    // Netlink headers are in the host's byte order, so the value's own memory is what goes on the
    // wire.
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

QByteArray padded(QByteArray bytes)
{
    // Netlink aligns messages and attributes to 4 bytes: 9 bytes grow to 12, while 12 stay 12.
    while (bytes.size() % 4)
        bytes.append('\0');
    return bytes;
}

QByteArray message(quint16 type, const QByteArray& body, quint32 sequence = kSequence,
                   quint16 flags = kMulti)
{
    // The length field counts the 16-byte header and the body but not the padding added after it.
    // The message for eth0 with a state is 16 + 16 + 12 + 8 = 52 bytes.
    return padded(bytesOf(quint32(16 + body.size())) + bytesOf(type) + bytesOf(flags) +
                  bytesOf(sequence) + bytesOf(quint32(4242)) + body);
}

QByteArray attribute(quint16 type, const QByteArray& data)
{
    // As in a message, the length leaves out the padding: a one-byte state has length 5 but takes
    // up 8 bytes, and the next attribute starts after those 8.
    return padded(bytesOf(quint16(4 + data.size())) + bytesOf(type) + data);
}

QByteArray name(const QByteArray& text)
{
    return attribute(3, text + '\0');
}

QByteArray operstate(quint8 state)
{
    return attribute(16, QByteArray(1, char(state)));
}

// A link message: the link information (family, type, index, flags) and then
// its attributes.
QByteArray link(const QByteArray& attributes, quint32 sequence = kSequence, quint16 flags = kMulti)
{
    // The 16 zero bytes are link information with no flag set, so a link built here reads as up or
    // down by its operstate attribute alone.
    return message(16, QByteArray(16, '\0') + attributes, sequence, flags);
}

QByteArray done(quint32 sequence = kSequence, quint16 flags = kMulti)
{
    return message(3, bytesOf(qint32(0)), sequence, flags);
}

// Of the operational states used here only 2 reads as down; 0, 3, 5 and 6 all count as up.
constexpr quint8 kDown = 2;
constexpr quint8 kUp = 6;

QByteArray recorded(const char* file)
{
    // A file that cannot be opened gives an empty array, which the reader takes as a datagram with
    // nothing in it, not as an error.
    QFile in(QStringLiteral(VISTREL_TEST_DATA "/netlink/") + QLatin1String(file));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// The datagrams read one after another, as the socket hands them over, up to
// the end of the dump or its failure: "done", "failed" or "more" (it would
// wait for another), then each link as name=up or name=down, by name.
QString readDump(const Datagrams& datagrams, quint32 sequence)
{
    // Shared by all the calls below, so links add up across datagrams and a later message for the
    // same name replaces the earlier one. The value is true for a link that is down.
    QHash<QString, bool> states;
    QString step = QStringLiteral("more");
    for (const QByteArray& datagram : datagrams) {
        // An exactly sized copy, so that a read past the end shows under the sanitizers.
        const std::vector<char> exact(datagram.begin(), datagram.end());
        const DumpStep got = collect::rtnetlink::readLinkDump(
            QByteArrayView(exact.data(), qsizetype(exact.size())), sequence, states);
        // A failure discards the links read so far: eth0 followed by an error message gives just
        // "failed".
        if (got == DumpStep::Failed)
            return QStringLiteral("failed");
        if (got == DumpStep::Done) {
            step = QStringLiteral("done");
            break;
        }
    }
    QStringList links;
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        links << it.key() + QLatin1String(it.value() ? "=down" : "=up");
    // The hash has no fixed order; sorting makes the text comparable.
    links.sort();
    return (QStringList{step} + links).join(u' ');
}

} // namespace

// The reply to the link dump, read from its bytes: replies recorded from a
// network namespace of its own, and made ones for what the kernel may send
// or a broken reply may hold.
class TestLinkDump : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a slot's _data() function first and then runs the slot once for each row it
    // added.
    void recordedReplies_data();
    void recordedReplies();
    void madeReplies_data();
    void madeReplies();
    void recordedLinksWhole();
};

void TestLinkDump::recordedReplies_data()
{
    QTest::addColumn<Datagrams>("datagrams");
    QTest::addColumn<QString>("read");

    // Loopback up (its state unknown), two veth pairs: va and vb up, vc up
    // with its peer vd down (vc's lower layer is down, which is not down).
    const Datagrams veths{recorded("veths.1"), recorded("veths.2"), recorded("veths.3")};
    // Stops at a missing recording here, before the rows that cut the first datagram to size.
    for (const QByteArray& datagram : veths)
        QVERIFY(!datagram.isEmpty());
    QTest::newRow("veths and loopback") << veths << "done lo=up va=up vb=up vc=up vd=down";
    // All five links are already in the first two datagrams; the third brings the end, without
    // which the dump stays at "more".
    QTest::newRow("the end not come yet")
        << veths.mid(0, 2) << "more lo=up va=up vb=up vc=up vd=down";
    // The loopback's message is whole within 1500 bytes but not within 1099, so this cut keeps lo
    // and the next one keeps nothing.
    QTest::newRow("cut within its second link")
        << Datagrams{veths.at(0).left(1500)} << "more lo=up";
    QTest::newRow("cut within its first link") << Datagrams{veths.at(0).left(1099)} << "more";
    QTest::newRow("a namespace's own loopback, down")
        << Datagrams{recorded("lo_down.1"), recorded("lo_down.2")} << "done lo=down";
}

void TestLinkDump::recordedReplies()
{
    QFETCH(Datagrams, datagrams);
    QFETCH(QString, read);
    // The recordings carry sequence number 1, unlike the made replies with their 7.
    QCOMPARE(readDump(datagrams, 1), read);
}

// The same recorded dump read as whole links: each one's flags, state,
// carrier, MTU, addresses and alias as the kernel gave them.
void TestLinkDump::recordedLinksWhole()
{
    QList<collect::rtnetlink::LinkRecord> links;
    DumpStep step = DumpStep::More;
    // Each pass overwrites the step, so the check below is on the last datagram, while the list
    // keeps growing in the order of the messages.
    for (const char* file : {"veths.1", "veths.2", "veths.3"})
        step = collect::rtnetlink::readLinkDump(recorded(file), 1, links);
    QCOMPARE(step, DumpStep::Done);
    QStringList read;
    for (const collect::rtnetlink::LinkRecord& link : links) {
        // -1 marks a value the kernel did not send, which keeps it apart from a real 0 such as
        // lo's state or vd's carrier.
        read << QStringLiteral("%1 up=%2 state=%3 carrier=%4 mtu=%5 address=%6 broadcast=%7 "
                               "alias=%8")
                    .arg(link.name)
                    .arg(link.flags & collect::rtnetlink::kLinkUp)
                    .arg(link.operstate ? int(*link.operstate) : -1)
                    .arg(link.carrier ? int(*link.carrier) : -1)
                    .arg(link.mtu ? qint64(*link.mtu) : -1)
                    .arg(QString::fromLatin1(link.address.toHex(':')))
                    .arg(QString::fromLatin1(link.broadcast.toHex(':')))
                    .arg(QString::fromUtf8(link.alias));
    }
    QCOMPARE(read, QStringList({
                       "lo up=1 state=0 carrier=1 mtu=65536 address=00:00:00:00:00:00 "
                       "broadcast=00:00:00:00:00:00 alias=",
                       "vb up=1 state=6 carrier=1 mtu=1500 address=4a:98:19:fe:3e:60 "
                       "broadcast=ff:ff:ff:ff:ff:ff alias=",
                       "va up=1 state=6 carrier=1 mtu=1500 address=ee:3f:64:ed:33:dd "
                       "broadcast=ff:ff:ff:ff:ff:ff alias=",
                       "vd up=0 state=2 carrier=0 mtu=1500 address=9a:0a:8b:fe:87:a9 "
                       "broadcast=ff:ff:ff:ff:ff:ff alias=",
                       "vc up=1 state=3 carrier=0 mtu=1500 address=e6:44:c1:35:61:e2 "
                       "broadcast=ff:ff:ff:ff:ff:ff alias=",
                   }));

    // As sysfs writes them: a link that is down has no carrier to read,
    // nor speed or duplex; one whose peer is down has none.
    QStringList written;
    for (const collect::rtnetlink::LinkRecord& link : links) {
        // A new one for each link, so that a field left unset shows as empty and not as the
        // previous link's value.
        metrics::node::DeviceAttributes device;
        collect::node::takeLinkAttributes(link, device);
        written << link.name + u' ' +
                       QString::fromLatin1(device.operstate + ' ' + device.carrier + ' ' +
                                           device.mtu + ' ' + device.address) +
                       (collect::node::hasLinkSettings(link) ? " settings" : "");
    }
    // The two spaces after "vd down" enclose an empty carrier, though its record says 0. vc has
    // the same 0 but is up, so its 0 is written.
    QCOMPARE(written, QStringList({"lo unknown 1 65536 00:00:00:00:00:00 settings",
                                   "vb up 1 1500 4a:98:19:fe:3e:60 settings",
                                   "va up 1 1500 ee:3f:64:ed:33:dd settings",
                                   "vd down  1500 9a:0a:8b:fe:87:a9",
                                   "vc lowerlayerdown 0 1500 e6:44:c1:35:61:e2 settings"}));
}

void TestLinkDump::madeReplies_data()
{
    QTest::addColumn<Datagrams>("datagrams");
    QTest::addColumn<QString>("read");

    const QByteArray eth0 = link(name("eth0") + operstate(kUp));
    const QByteArray eth1Down = link(name("eth1") + operstate(kDown));

    QTest::newRow("links in one datagram, the end in the next")
        << Datagrams{eth0 + eth1Down, done()} << "done eth0=up eth1=down";
    QTest::newRow("the end in the same datagram") << Datagrams{eth0 + done()} << "done eth0=up";
    QTest::newRow("nothing after the end is read")
        << Datagrams{eth0 + done() + eth1Down} << "done eth0=up";
    QTest::newRow("no links") << Datagrams{done()} << "done";
    QTest::newRow("an empty datagram") << Datagrams{QByteArray()} << "more";

    QTest::newRow("an earlier dump's replies are stepped over")
        << Datagrams{link(name("old"), kSequence - 1) + eth0 + done(kSequence - 1), done()}
        << "done eth0=up";
    // A nameless link fails the dump when it carries the current number, as a row below shows;
    // with number 6 it must be skipped before its content is judged.
    QTest::newRow("an earlier dump's broken link is stepped over")
        << Datagrams{link(operstate(kDown), kSequence - 1) + eth0 + done()} << "done eth0=up";
    QTest::newRow("other messages are stepped over")
        << Datagrams{message(20, QByteArray(24, '\x5a')) + eth0 + done()} << "done eth0=up";

    QTest::newRow("a dump the links changed under")
        << Datagrams{eth0, link(name("eth1"), kSequence, kMulti | 0x10), done()} << "failed";
    // 0x10 is NLM_F_DUMP_INTR, the kernel's mark for a dump that may be inconsistent. It fails the
    // dump even on the closing message, after each link was read.
    QTest::newRow("a changed dump, marked on its end")
        << Datagrams{eth0 + done(kSequence, kMulti | 0x10)} << "failed";
    // The error code in these zero bytes is 0, and an error message still fails the dump.
    QTest::newRow("an error") << Datagrams{eth0 + message(2, QByteArray(20, '\0'))} << "failed";
    QTest::newRow("a link without a name") << Datagrams{eth0 + link(operstate(kUp))} << "failed";
    // The attribute is there, but holds only its NUL.
    QTest::newRow("a link with an empty name") << Datagrams{link(name(""))} << "failed";
    QTest::newRow("a link too short for its link information")
        << Datagrams{message(16, QByteArray(12, '\0'))} << "failed";

    QTest::newRow("a name without its NUL")
        << Datagrams{link(attribute(3, "eth2") + operstate(kDown)), done()} << "done eth2=down";
    // The size is given because the text has a NUL inside: 4 + 1 + 4 = 9 bytes, where the
    // constructor would otherwise stop after "eth3".
    QTest::newRow("a name ends at its NUL")
        << Datagrams{link(attribute(3, QByteArray("eth3\0junk", 9))), done()} << "done eth3=up";
    QTest::newRow("no operational state: up")
        << Datagrams{link(name("tun0")), done()} << "done tun0=up";
    QTest::newRow("an empty operational state is not read")
        << Datagrams{link(name("tun0") + attribute(16, QByteArray())), done()} << "done tun0=up";
    QTest::newRow("down only when it says down")
        << Datagrams{link(name("a") + operstate(0)) + link(name("b") + operstate(3)) +
                         link(name("c") + operstate(5)),
                     done()}
        << "done a=up b=up c=up";
    QTest::newRow("the later of one link's two messages")
        << Datagrams{link(name("eth0") + operstate(kDown)) + eth0, done()} << "done eth0=up";

    // Attributes are read within their message only.
    QTest::newRow("an attribute past its message ends the attributes")
        << Datagrams{link(name("eth0") + bytesOf(quint16(200)) + bytesOf(quint16(16)) +
                          operstate(kDown)),
                     done()}
        << "done eth0=up";
    // A length of 2 cannot cover the 4-byte attribute header. The down state behind it must stay
    // unread, or eth0 would come out as down.
    QTest::newRow("an attribute shorter than its header ends the attributes")
        << Datagrams{link(name("eth0") + bytesOf(quint16(2)) + bytesOf(quint16(16)) +
                          operstate(kDown)),
                     done()}
        << "done eth0=up";
    // Length 3 is too short as well, and here the name comes after it, so the link counts as
    // nameless and the dump fails.
    QTest::newRow("the name after a broken attribute is never seen")
        << Datagrams{link(bytesOf(quint16(3)) + bytesOf(quint16(1)) + name("eth0"))} << "failed";

    // The walk over messages ends where a message cannot be whole.
    QTest::newRow("a message longer than what is left")
        << Datagrams{eth0 + done().left(19)} << "more eth0=up";
    // mid(4) drops the true length of 20, so that 4096 takes its place before an otherwise intact
    // end message.
    QTest::newRow("a message's length past the datagram")
        << Datagrams{eth0 + bytesOf(quint32(4096)) + done().mid(4)} << "more eth0=up";
    // A length of 8 is less than the 16-byte header and gives no sound place for the next message,
    // so even the whole end message after it is not reached.
    QTest::newRow("a message shorter than its header")
        << Datagrams{eth0 + bytesOf(quint32(8)) + done().mid(4) + done()} << "more eth0=up";
    QTest::newRow("a tail shorter than a header")
        << Datagrams{eth0 + done().left(10)} << "more eth0=up";
    QByteArray unpadded = link(attribute(3, "eth9x")); // the name's attribute: 9 bytes
    // Cuts the 3 padding bytes off the 44-byte message, leaving 41. The length field is then
    // rewritten to 41, or the message would claim more than the datagram holds and be dropped.
    unpadded.resize(16 + 16 + 9);
    const quint32 unpaddedLength = quint32(unpadded.size());
    std::memcpy(unpadded.data(), &unpaddedLength, sizeof unpaddedLength);
    QTest::newRow("a last message without its padding")
        << Datagrams{eth0 + unpadded} << "more eth0=up eth9x=up";
}

void TestLinkDump::madeReplies()
{
    QFETCH(Datagrams, datagrams);
    QFETCH(QString, read);
    QCOMPARE(readDump(datagrams, kSequence), read);
}

// Needs no display, as it creates a QCoreApplication. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLinkDump)
#include "tst_linkdump.moc"
