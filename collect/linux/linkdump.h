#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>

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
inline constexpr quint16 kLinkName = 3;                // IFLA_IFNAME
inline constexpr quint16 kOperationalState = 16;       // IFLA_OPERSTATE
inline constexpr quint8 kOperationalDown = 2;          // IF_OPER_DOWN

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

} // namespace collect::rtnetlink
