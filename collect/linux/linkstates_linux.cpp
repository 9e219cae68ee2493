#include "collect/linux/linkstates.h"
#include "metrics/visiblenames.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>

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

// One link message: its name and whether it is down.
bool readLink(const nlmsghdr* header, QHash<QString, bool>& states)
{
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
        return false;
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
    int length = int(header->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg)));
    QString name;
    bool down = false;
    for (const rtattr* attribute = IFLA_RTA(info); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        const auto* data = static_cast<const char*>(RTA_DATA(attribute));
        const int size = int(RTA_PAYLOAD(attribute));
        if (attribute->rta_type == IFLA_IFNAME && size > 0) {
            name =
                metrics::visibleName(QByteArrayView(data, qsizetype(strnlen(data, size_t(size)))));
        } else if (attribute->rta_type == IFLA_OPERSTATE && size >= 1) {
            // The kernel already reports a link that is not running as down.
            down = static_cast<unsigned char>(data[0]) == IF_OPER_DOWN;
        }
    }
    if (name.isEmpty())
        return false;
    states.insert(name, down);
    return true;
}

} // namespace

LinkStates::LinkStates()
{
    fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return;
    timeval timeout{kReplyTimeoutMs / 1000, (kReplyTimeoutMs % 1000) * 1000};
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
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
    if (fd < 0)
        return std::nullopt;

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
    request.header.nlmsg_seq = ++sequence;
    request.info.ifi_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(fd, &request, request.header.nlmsg_len, 0,
                        reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != ssize_t(request.header.nlmsg_len))
        return std::nullopt;

    QHash<QString, bool> states;
    for (;;) {
        ssize_t got;
        do {
            got = ::recv(fd, buffer.data(), size_t(buffer.size()), 0);
        } while (got < 0 && errno == EINTR);
        if (got <= 0)
            return std::nullopt;
        int length = int(got);
        for (const auto* header = reinterpret_cast<const nlmsghdr*>(buffer.constData());
             NLMSG_OK(header, length); header = NLMSG_NEXT(header, length)) {
            // Replies to an earlier dump that was given up on are skipped.
            if (header->nlmsg_seq != sequence)
                continue;
            // A dump that the links changed under is not whole: files instead.
            if (header->nlmsg_flags & NLM_F_DUMP_INTR)
                return std::nullopt;
            if (header->nlmsg_type == NLMSG_DONE)
                return states;
            if (header->nlmsg_type == NLMSG_ERROR)
                return std::nullopt;
            if (header->nlmsg_type == RTM_NEWLINK && !readLink(header, states))
                return std::nullopt;
        }
    }
}

} // namespace collect
