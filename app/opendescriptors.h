#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace app {

// The agent's open descriptors for /metrics, without listing them all for
// every scrape: a listing costs about a third of a microsecond a descriptor,
// 3.5 ms of a scrape beside 10,000 connections. The connections' own are
// counted as they open and close; the rest (the listening socket, the
// readiness queue, held files, the log, Qt's) are few and change slowly:
// they are listed while that is cheap, and at most once a minute beside
// many connections.
class OpenDescriptorCount
{
public:
    // Descriptors open now, all of them; empty where the system does not tell.
    using Lister = std::function<std::optional<quint64>()>;

    explicit OpenDescriptorCount(Lister list);

    // All descriptors open now, given those the connections hold.
    std::optional<quint64> count(qint64 connections);

    // Below this many connections every count lists.
    static constexpr qint64 kListBelow = 256;
    // Beside more, the rest is listed again once it is this old.
    static constexpr qint64 kRelistMs = 60000;

private:
    Lister list;
    std::optional<qint64> rest; // besides the connections, at the last listing
    QElapsedTimer listed;
};

} // namespace app
