#pragma once

#include "metrics/netcounters.h"

#include <QList>
#include <QString>

#include <optional>

namespace collect::mac {

// Interface-information messages of the routing socket's interface list.
inline constexpr quint8 rtmIfInfo2 = 0x12;
inline constexpr quint32 iffUp = 0x1;
// The last byte an interface message must hold: the sent-bytes counter.
inline constexpr qsizetype ifInfo2MinimumLength = 112;

// What one interface message says of its interface. The drops sent are the
// send queue's; the drops received are there where the message is long
// enough to hold them.
struct InterfaceMessage
{
    quint16 index = 0;
    quint32 flags = 0;
    metrics::NetCounters counters;
};

// The interface messages in a buffer of routing messages, in order. Other
// message types are stepped over by their length. The walk ends at a message
// of length 0, at one too short for its own header, or at one that would run
// past the end of the buffer; an interface message too short for its
// counters is stepped over unread.
QList<InterfaceMessage> interfaceMessages(const char* data, qsizetype length);

// Loopback, tunnel, peer-to-peer and other virtual interfaces that are never
// listed (case-sensitive name prefixes).
bool isExcludedInterfaceName(const QString& name);

// Whether an interface is listed: it has a name, is up, has moved a byte in
// either direction, and is not excluded by name.
bool isListedInterface(const QString& name, quint32 flags, quint64 rxBytes, quint64 txBytes);

} // namespace collect::mac
