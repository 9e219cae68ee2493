#pragma once

#include "collect/linux/linkdump.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace collect {

// Which network links are down, for the whole of this process's network
// namespace at once: one rtnetlink dump of the links, for a host with more
// links than the collector holds operstate files open for. "Down" as sysfs
// says it: a link that is not running, or whose operational state is down.
//
// Where the system has no rtnetlink (not Linux) or refuses the socket (a
// service whose address families leave out AF_NETLINK, a seccomp filter),
// available() is false and the caller reads the files instead.
class LinkStates
{
public:
    LinkStates();
    ~LinkStates();
    LinkStates(const LinkStates&) = delete;
    LinkStates& operator=(const LinkStates&) = delete;

    bool available() const;

    // By link name, whether it is down; none when this dump failed (the
    // caller falls back to the files for this sample).
    std::optional<QHash<QString, bool>> read();
    // Every link whole, in the dump's order; none when this dump failed.
    std::optional<QList<rtnetlink::LinkRecord>> readLinks();

private:
    // Sends a dump request and reads its reply into out; false when it fails.
    template <typename Out> bool dump(Out& out);

    // The socket and its request numbers; where there is no rtnetlink they
    // stay unused.
    [[maybe_unused]] int fd = -1;
    [[maybe_unused]] unsigned int sequence = 0;
    QByteArray buffer; // one datagram of the reply
};

} // namespace collect
