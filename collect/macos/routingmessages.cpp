/*
 * Walks a buffer of variable-length routing messages and picks out each interface's flags, index
 * and traffic counters, then offers the rules for which interfaces are worth listing. The walk
 * trusts a message's own length only after checking it against the bytes left, and reads counters
 * only from messages long enough to hold them. Names are not in the result, so a caller finds them
 * by index before applying the rules.
 */
#include "collect/macos/routingmessages.h"

#include "collect/messagefields.h"

#include <QStringList>

namespace collect::mac {

namespace {

// Field offsets in an interface message, native byte order.
constexpr qsizetype lengthOffset = 0;
constexpr qsizetype typeOffset = 3;
constexpr qsizetype flagsOffset = 8;
constexpr qsizetype indexOffset = 12;
constexpr qsizetype txDropsOffset = 24;
constexpr qsizetype rxPacketsOffset = 56;
constexpr qsizetype rxErrsOffset = 64;
constexpr qsizetype txPacketsOffset = 72;
constexpr qsizetype txErrsOffset = 80;
constexpr qsizetype rxBytesOffset = 96;
constexpr qsizetype txBytesOffset = 104;
constexpr qsizetype rxDropsOffset = 128;
// Length and type both lie in the first four bytes, which is all the walk needs to step over a
// message.
constexpr qsizetype headerLength = typeOffset + 1;

} // namespace

QList<InterfaceMessage> interfaceMessages(const char* data, qsizetype length)
{
    QList<InterfaceMessage> messages;
    if (!data)
        return messages;
    qsizetype position = 0;
    while (length - position >= headerLength) {
        const char* message = data + position;
        const qsizetype messageLength = fieldAt<quint16>(message, lengthOffset);
        // A length below four, zero included, could leave the walk standing still or out of step;
        // one beyond the buffer would have fields read outside it.
        if (messageLength < headerLength || messageLength > length - position)
            break;
        const auto type = fieldAt<quint8>(message, typeOffset);
        // The minimum of 112 is the end of the sent bytes, 104 + 8, and so covers the other
        // counters but the received drops.
        if (type == rtmIfInfo2 && messageLength >= ifInfo2MinimumLength) {
            InterfaceMessage m;
            m.flags = fieldAt<quint32>(message, flagsOffset);
            m.index = fieldAt<quint16>(message, indexOffset);
            metrics::NetCounters& counters = m.counters;
            counters.rxBytes = fieldAt<quint64>(message, rxBytesOffset);
            counters.txBytes = fieldAt<quint64>(message, txBytesOffset);
            counters.txDrop = fieldAt<quint32>(message, txDropsOffset);
            counters.rxPackets = fieldAt<quint64>(message, rxPacketsOffset);
            counters.rxErrs = fieldAt<quint64>(message, rxErrsOffset);
            counters.txPackets = fieldAt<quint64>(message, txPacketsOffset);
            counters.txErrs = fieldAt<quint64>(message, txErrsOffset);
            // Needs 136 bytes. A message of 112 to 135 is still listed, with rxDrop left as
            // NetCounters sets it.
            if (messageLength >= rxDropsOffset + 8)
                counters.rxDrop = fieldAt<quint64>(message, rxDropsOffset);
            messages.append(m);
        }
        position += messageLength;
    }
    return messages;
}

bool isExcludedInterfaceName(const QString& name)
{
    static const QStringList prefixes = {
        QStringLiteral("lo"),   QStringLiteral("gif"),  QStringLiteral("stf"),
        QStringLiteral("utun"), QStringLiteral("awdl"), QStringLiteral("llw"),
        QStringLiteral("anpi"), QStringLiteral("ap"),   QStringLiteral("ipsec"),
    };
    // "utun3" is excluded by "utun", while "en0" matches no prefix and stays.
    for (const QString& prefix : prefixes) {
        if (name.startsWith(prefix))
            return true;
    }
    return false;
}

bool isListedInterface(const QString& name, quint32 flags, quint64 rxBytes, quint64 txBytes)
{
    // Traffic in one direction is enough: both counters must be zero to rule an interface out.
    if (name.isEmpty() || !(flags & iffUp) || (rxBytes == 0 && txBytes == 0))
        return false;
    return !isExcludedInterfaceName(name);
}

} // namespace collect::mac
