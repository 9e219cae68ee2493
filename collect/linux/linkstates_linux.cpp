/*
 * Asks the kernel for all network links over one netlink socket that lives as long as the object.
 * If the constructor cannot set the socket up, the descriptor stays at -1 and each read fails at
 * once. read() and readLinks() differ only in the container they give dump(), which sends a
 * numbered request and passes each datagram to readLinkDump() until the dump is done or has
 * failed. The request number and the buffer are shared members, so calls must not overlap.
 */
#include "collect/linux/linkstates.h"

#include "collect/linux/linkdump.h"

#include <QByteArray>

#include <cerrno>
#include <cstddef>

#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace collect {

namespace {

// The kernel answers a dump at once; this only bounds a reply that never comes.
constexpr int kReplyTimeoutMs = 500;

// The reply is read by the wire layout of linkdump.h; it is the system's.
static_assert(rtnetlink::kMessageHeaderLength == sizeof(nlmsghdr) &&
              rtnetlink::kMessageHeaderLength == NLMSG_HDRLEN);
// The aligned size must equal the plain one, because attributes are read right after the link
// information, with no padding skipped.
static_assert(rtnetlink::kLinkInfoLength == sizeof(ifinfomsg) &&
              rtnetlink::kLinkInfoLength == NLMSG_ALIGN(sizeof(ifinfomsg)));
static_assert(rtnetlink::kAttributeHeaderLength == sizeof(rtattr) &&
              rtnetlink::kAttributeHeaderLength == RTA_LENGTH(0));
static_assert(rtnetlink::kAlignment == NLMSG_ALIGNTO && rtnetlink::kAlignment == RTA_ALIGNTO);
static_assert(offsetof(nlmsghdr, nlmsg_len) == 0 && offsetof(nlmsghdr, nlmsg_type) == 4 &&
              offsetof(nlmsghdr, nlmsg_flags) == 6 && offsetof(nlmsghdr, nlmsg_seq) == 8);
static_assert(offsetof(rtattr, rta_len) == 0 && offsetof(rtattr, rta_type) == 2);
static_assert(rtnetlink::kError == NLMSG_ERROR && rtnetlink::kDone == NLMSG_DONE &&
              rtnetlink::kNewLink == RTM_NEWLINK && rtnetlink::kDumpInterrupted == NLM_F_DUMP_INTR);
static_assert(rtnetlink::kLinkName == IFLA_IFNAME &&
              rtnetlink::kOperationalState == IFLA_OPERSTATE &&
              rtnetlink::kOperationalDown == IF_OPER_DOWN);
static_assert(rtnetlink::kLinkFlagsOffset == offsetof(ifinfomsg, ifi_flags) &&
              rtnetlink::kLinkAddress == IFLA_ADDRESS &&
              rtnetlink::kLinkBroadcast == IFLA_BROADCAST && rtnetlink::kLinkMtu == IFLA_MTU &&
              rtnetlink::kLinkAlias == IFLA_IFALIAS && rtnetlink::kLinkCarrier == IFLA_CARRIER &&
              rtnetlink::kLinkUp == IFF_UP);

} // namespace

LinkStates::LinkStates()
{
    fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return;
    // 500 ms splits into 0 s and 500000 µs; tv_usec must stay below a million.
    timeval timeout{kReplyTimeoutMs / 1000, (kReplyTimeoutMs % 1000) * 1000};
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        // Makes available() false and keeps the destructor from closing the descriptor a second
        // time.
        fd = -1;
        return;
    }
    // The kernel's own advice for dump buffers: at least 8 KiB, better 32.
    buffer.resize(32768);
}

LinkStates::~LinkStates()
{
    if (fd >= 0)
        ::close(fd);
}

bool LinkStates::available() const
{
    return fd >= 0;
}

std::optional<QHash<QString, bool>> LinkStates::read()
{
    // Links read before a failure go away with this local, so the caller gets a whole dump or
    // none.
    QHash<QString, bool> states;
    if (!dump(states))
        return std::nullopt;
    return states;
}

std::optional<QList<rtnetlink::LinkRecord>> LinkStates::readLinks()
{
    QList<rtnetlink::LinkRecord> links;
    if (!dump(links))
        return std::nullopt;
    return links;
}

template <typename Out> bool LinkStates::dump(Out& out)
{
    if (fd < 0)
        return false;

    // Laid out as it is sent: header, link information, then one attribute with its value. That is
    // 16 + 16 + 4 + 4 = 40 bytes, the sum nlmsg_len is set to.
    struct
    {
        nlmsghdr header;
        ifinfomsg info;
        rtattr mask;
        __u32 maskValue;
    } request{};
    // Without the counters, which come from /proc/net/dev: a third cheaper.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg)) + RTA_LENGTH(sizeof(__u32));
    request.mask.rta_type = IFLA_EXT_MASK;
    request.mask.rta_len = RTA_LENGTH(sizeof(__u32));
    request.maskValue = RTEXT_FILTER_SKIP_STATS;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // A new number for each dump on the same socket tells its reply from datagrams still queued
    // from an earlier one.
    request.header.nlmsg_seq = ++sequence;
    request.info.ifi_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    // A signal that interrupts the call is no failure, so it is made again; recv() below does the
    // same.
    do {
        sent = ::sendto(fd, &request, request.header.nlmsg_len, 0,
                        reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != ssize_t(request.header.nlmsg_len))
        return false;

    for (;;) {
        ssize_t got;
        do {
            got = ::recv(fd, buffer.data(), size_t(buffer.size()), 0);
        } while (got < 0 && errno == EINTR);
        // A timeout arrives here as an error too. It bounds each recv(), not the reply as a whole.
        if (got <= 0)
            return false;
        switch (rtnetlink::readLinkDump(QByteArrayView(buffer.constData(), qsizetype(got)),
                                        sequence, out)) {
        case rtnetlink::DumpStep::More:
            // Leaves the switch only; the loop goes on to the next datagram.
            break;
        case rtnetlink::DumpStep::Done:
            return true;
        case rtnetlink::DumpStep::Failed:
            // Files instead, for this sample.
            return false;
        }
    }
}

} // namespace collect
