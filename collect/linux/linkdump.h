#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace collect::rtnetlink {

// The few fixed parts of rtnetlink's wire format that the reply to a dump
// of the links is read by, as the kernel lays them out in the host's byte
// order. Kept here, not taken from the system's headers, so that the
// reading builds and is tested everywhere; where those headers exist they
// are checked against these.
inline constexpr qsizetype kMessageHeaderLength = 16;  // nlmsghdr
inline constexpr qsizetype kLinkInfoLength = 16;       // ifinfomsg
inline constexpr qsizetype kAttributeHeaderLength = 4; // rtattr
inline constexpr qsizetype kAlignment = 4;             // of messages and attributes
inline constexpr quint16 kError = 2;                   // NLMSG_ERROR
inline constexpr quint16 kDone = 3;                    // NLMSG_DONE
inline constexpr quint16 kNewLink = 16;                // RTM_NEWLINK
inline constexpr quint16 kDumpInterrupted = 0x10;      // NLM_F_DUMP_INTR
inline constexpr qsizetype kLinkFlagsOffset = 8;       // ifi_flags in ifinfomsg
inline constexpr quint16 kLinkAddress = 1;             // IFLA_ADDRESS
inline constexpr quint16 kLinkBroadcast = 2;           // IFLA_BROADCAST
inline constexpr quint16 kLinkName = 3;                // IFLA_IFNAME
inline constexpr quint16 kLinkMtu = 4;                 // IFLA_MTU
inline constexpr quint16 kOperationalState = 16;       // IFLA_OPERSTATE
inline constexpr quint16 kLinkAlias = 20;              // IFLA_IFALIAS
inline constexpr quint16 kLinkCarrier = 33;            // IFLA_CARRIER
inline constexpr quint8 kOperationalDown = 2;          // IF_OPER_DOWN
inline constexpr quint32 kLinkUp = 0x1;                // IFF_UP

// One link of the dump, as the kernel gave it: what sysfs also shows of it
// in sys/class/net/<name>/ (see collect::node::takeLinkAttributes()).
struct LinkRecord
{
    QString name; // as metrics::visibleName() shows it
    QByteArray nameBytes;
    quint32 flags = 0; // ifi_flags: IFF_UP and the rest
    std::optional<quint8> operstate;
    std::optional<quint8> carrier;
    std::optional<quint32> mtu;
    QByteArray address, broadcast; // the hardware addresses' bytes
    QByteArray alias;              // without its NUL
};

// How far one datagram of the reply took the dump.
enum class DumpStep
{
    More,   // read; the reply goes on in the next datagram
    Done,   // the end of the dump: states is whole
    Failed, // an error, a dump the links changed under, or a link without a name
};

// Reads one datagram of the reply to the dump numbered sequence into states:
// by link name, whether the link is down ("down" as sysfs says it: the
// kernel already reports a link that is not running as down). Messages of
// other numbers (an earlier dump given up on) are stepped over. The walk
// ends at a message too short for its header or longer than what is left;
// a link message's attributes are read within its own length only.
DumpStep readLinkDump(QByteArrayView datagram, quint32 sequence, QHash<QString, bool>& states);

// The same walk, keeping each link whole, in the dump's order.
DumpStep readLinkDump(QByteArrayView datagram, quint32 sequence, QList<LinkRecord>& links);

} // namespace collect::rtnetlink
