// One datagram of the reply to a link dump (sequence 1, as recorded) on any
// bytes: the reader gives what a walk written from the wire format alone
// gives, and reads nothing outside the datagram.

#include "collect/linux/linkdump.h"
#include "metrics/visiblenames.h"
#include "tests/fuzz/fuzzcheck.h"

#include <cstring>

using collect::rtnetlink::DumpStep;

namespace {

// The reader under test and the reference walk share this value, so a message carrying any other
// sequence is stepped over and adds nothing.
constexpr quint32 kSequence = 1;

// Copies the bytes out because an offset into fuzzed data need not be aligned for T. It checks no
// bounds: the caller must already know that offset + sizeof(T) lies within the data.
template <typename T> T at(const std::uint8_t* data, std::size_t offset)
{
    T value;
    std::memcpy(&value, data + offset, sizeof value);
    return value;
}

// Rounds up to a multiple of four: 9 becomes 12, while 12 stays 12.
constexpr std::size_t aligned(std::size_t length)
{
    return (length + 3) & ~std::size_t(3);
}

struct Reading
{
    DumpStep step = DumpStep::More;
    QHash<QString, bool> states;
};

// A failure returns a fresh Reading, dropping links gathered so far. Running out of whole messages
// keeps them and leaves the step at More.
Reading reference(const std::uint8_t* data, std::size_t size)
{
    Reading read;
    for (std::size_t message = 0; message + 16 <= size;) {
        const std::size_t length = at<quint32>(data, message);
        // A length below 16 has to end the walk, since a length of 0 would never advance it. The
        // loop condition has already ensured that size - message cannot wrap.
        if (length < 16 || length > size - message)
            break;
        const std::uint8_t* m = data + message;
        if (at<quint32>(m, 8) == kSequence) {
            const auto type = at<quint16>(m, 4);
            // Tested before the type that ends the dump, so a message of that type with this flag
            // set still fails.
            if (at<quint16>(m, 6) & 0x10 || type == 2)
                return Reading{DumpStep::Failed, {}};
            if (type == 3) {
                read.step = DumpStep::Done;
                return read;
            }
            if (type == 16) {
                if (length < 32)
                    return Reading{DumpStep::Failed, {}};
                QByteArray name;
                bool down = false;
                for (std::size_t a = 32; a + 4 <= length;) {
                    // A malformed attribute ends only this message's attributes; the name and
                    // state found before it still count. When an attribute repeats, the last one
                    // with a payload wins.
                    const std::size_t attributeLength = at<quint16>(m, a);
                    if (attributeLength < 4 || attributeLength > length - a)
                        break;
                    const auto attributeType = at<quint16>(m, a + 2);
                    const auto* payload = reinterpret_cast<const char*>(m + a + 4);
                    const std::size_t payloadSize = attributeLength - 4;
                    // The name stops at the first NUL. An attribute of length 9 has 5 payload
                    // bytes, such as "eth0" and its NUL, and the next attribute starts 12 bytes
                    // on.
                    if (attributeType == 3 && payloadSize > 0)
                        name = QByteArray(payload, qsizetype(payloadSize)).split('\0').first();
                    else if (attributeType == 16 && payloadSize > 0)
                        down = payload[0] == 2;
                    a += aligned(attributeLength);
                }
                const QString shown = metrics::visibleName(name);
                if (shown.isEmpty())
                    return Reading{DumpStep::Failed, {}};
                // A later link with the same visible name replaces the earlier one.
                read.states.insert(shown, down);
            }
        }
        message += aligned(length);
    }
    return read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QHash<QString, bool> states;
    const DumpStep step = collect::rtnetlink::readLinkDump(
        QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)), kSequence, states);
    const Reading expected = reference(data, size);
    fuzz::check(step == expected.step, "the step the wire format gives");
    // After a failure only the step is compared, not what the reader left in its output.
    if (step != DumpStep::Failed) {
        fuzz::check(states == expected.states, "the links the wire format gives");
        for (auto it = states.cbegin(); it != states.cend(); ++it)
            fuzz::check(!it.key().isEmpty(), "every link has a name");
    }
    // Whole links: the same walk, the same links with the same states.
    QList<collect::rtnetlink::LinkRecord> links;
    const DumpStep linksStep = collect::rtnetlink::readLinkDump(
        QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)), kSequence, links);
    fuzz::check(linksStep == step, "the same step for whole links");
    if (step != DumpStep::Failed) {
        // Inserting in list order lets a repeated name keep its last state, as in the reference.
        QHash<QString, bool> fromLinks;
        for (const collect::rtnetlink::LinkRecord& link : links)
            fromLinks.insert(link.name, link.operstate == collect::rtnetlink::kOperationalDown);
        fuzz::check(fromLinks == states, "whole links give the same states");
    }
    return 0;
}
