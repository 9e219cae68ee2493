#include "collect/linux/linkdump.h"

#include "collect/messagefields.h"
#include "metrics/visiblenames.h"

namespace collect::rtnetlink {

namespace {

// Offsets in a message header and in an attribute's header.
constexpr qsizetype kLengthOffset = 0;
constexpr qsizetype kTypeOffset = 4;
constexpr qsizetype kFlagsOffset = 6;
constexpr qsizetype kSequenceOffset = 8;
constexpr qsizetype kAttributeTypeOffset = 2;
// A link message's attributes follow its header and its link information.
constexpr qsizetype kAttributesOffset = kMessageHeaderLength + kLinkInfoLength;

constexpr qsizetype aligned(qsizetype length)
{
    return (length + kAlignment - 1) & ~(kAlignment - 1);
}

// One link message as a record; false when it has no name.
bool readLink(const char* message, qsizetype length, LinkRecord& link)
{
    if (length < kAttributesOffset)
        return false;
    link.flags = fieldAt<quint32>(message, kMessageHeaderLength + kLinkFlagsOffset);
    const char* attribute = message + kAttributesOffset;
    qsizetype left = length - kAttributesOffset;
    while (left >= kAttributeHeaderLength) {
        const qsizetype attributeLength = fieldAt<quint16>(attribute, 0);
        if (attributeLength < kAttributeHeaderLength || attributeLength > left)
            break;
        const auto type = fieldAt<quint16>(attribute, kAttributeTypeOffset);
        const char* data = attribute + kAttributeHeaderLength;
        const qsizetype size = attributeLength - kAttributeHeaderLength;
        // Strings end at their NUL, or at the attribute's end.
        const auto text = [data, size] {
            return QByteArrayView(data, qsizetype(qstrnlen(data, uint(size))));
        };
        if (type == kLinkName && size > 0) {
            link.nameBytes = text().toByteArray();
            link.name = metrics::visibleName(link.nameBytes);
        } else if (type == kOperationalState && size >= 1) {
            link.operstate = static_cast<quint8>(data[0]);
        } else if (type == kLinkCarrier && size >= 1) {
            link.carrier = static_cast<quint8>(data[0]);
        } else if (type == kLinkMtu && size >= qsizetype(sizeof(quint32))) {
            link.mtu = fieldAt<quint32>(data, 0);
        } else if (type == kLinkAddress) {
            link.address = QByteArray(data, size);
        } else if (type == kLinkBroadcast) {
            link.broadcast = QByteArray(data, size);
        } else if (type == kLinkAlias) {
            link.alias = text().toByteArray();
        }
        // The last attribute may end unpadded.
        if (aligned(attributeLength) >= left)
            break;
        left -= aligned(attributeLength);
        attribute += aligned(attributeLength);
    }
    return !link.name.isEmpty();
}

// Walks a datagram of the reply to the dump numbered sequence, handing each
// link to take().
template <typename Take> DumpStep walkDump(QByteArrayView datagram, quint32 sequence, Take take)
{
    const char* message = datagram.data();
    qsizetype left = datagram.size();
    while (left >= kMessageHeaderLength) {
        const qsizetype length = fieldAt<quint32>(message, kLengthOffset);
        if (length < kMessageHeaderLength || length > left)
            break;
        // Replies to an earlier dump that was given up on are skipped.
        if (fieldAt<quint32>(message, kSequenceOffset) == sequence) {
            const auto type = fieldAt<quint16>(message, kTypeOffset);
            // A dump that the links changed under is not whole.
            if (fieldAt<quint16>(message, kFlagsOffset) & kDumpInterrupted)
                return DumpStep::Failed;
            if (type == kDone)
                return DumpStep::Done;
            if (type == kError)
                return DumpStep::Failed;
            if (type == kNewLink) {
                LinkRecord link;
                if (!readLink(message, length, link))
                    return DumpStep::Failed;
                take(std::move(link));
            }
        }
        if (aligned(length) >= left)
            break;
        left -= aligned(length);
        message += aligned(length);
    }
    return DumpStep::More;
}

} // namespace

DumpStep readLinkDump(QByteArrayView datagram, quint32 sequence, QHash<QString, bool>& states)
{
    return walkDump(datagram, sequence, [&states](LinkRecord link) {
        states.insert(link.name, link.operstate == kOperationalDown);
    });
}

DumpStep readLinkDump(QByteArrayView datagram, quint32 sequence, QList<LinkRecord>& links)
{
    return walkDump(datagram, sequence,
                    [&links](LinkRecord link) { links.append(std::move(link)); });
}

} // namespace collect::rtnetlink
