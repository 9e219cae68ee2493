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

// One link message: its name and whether it is down.
bool readLink(const char* message, qsizetype length, QHash<QString, bool>& states)
{
    if (length < kAttributesOffset)
        return false;
    QString name;
    bool down = false;
    const char* attribute = message + kAttributesOffset;
    qsizetype left = length - kAttributesOffset;
    while (left >= kAttributeHeaderLength) {
        const qsizetype attributeLength = fieldAt<quint16>(attribute, 0);
        if (attributeLength < kAttributeHeaderLength || attributeLength > left)
            break;
        const auto type = fieldAt<quint16>(attribute, kAttributeTypeOffset);
        const char* data = attribute + kAttributeHeaderLength;
        const qsizetype size = attributeLength - kAttributeHeaderLength;
        if (type == kLinkName && size > 0) {
            name =
                metrics::visibleName(QByteArrayView(data, qsizetype(qstrnlen(data, uint(size)))));
        } else if (type == kOperationalState && size >= 1) {
            down = static_cast<unsigned char>(data[0]) == kOperationalDown;
        }
        // The last attribute may end unpadded.
        if (aligned(attributeLength) >= left)
            break;
        left -= aligned(attributeLength);
        attribute += aligned(attributeLength);
    }
    if (name.isEmpty())
        return false;
    states.insert(name, down);
    return true;
}

} // namespace

DumpStep readLinkDump(QByteArrayView datagram, quint32 sequence, QHash<QString, bool>& states)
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
            if (type == kNewLink && !readLink(message, length, states))
                return DumpStep::Failed;
        }
        if (aligned(length) >= left)
            break;
        left -= aligned(length);
        message += aligned(length);
    }
    return DumpStep::More;
}

} // namespace collect::rtnetlink
