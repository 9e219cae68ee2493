/*
 * Adds the families that describe the host itself, some kept between calls and some worked out
 * each time. readHostFacts holds the release, SELinux and clock source families in place.facts and
 * refills them when readWhenDue runs its callback; the time zone and the UDP queues are taken anew
 * on each call. Where place.facts is null, a local SlowFacts serves for that one call.
 */
#include "collect/linux/node/hostsources.h"

#include "metrics/node/hostfacts.h"

#include <QDateTime>

namespace collect::node {

namespace {

// Builds one family with up to four series: rx and tx for each IP version. A file that gives no
// result is skipped, and if neither gives one the family is left out rather than added empty.
void readUdpQueues(Place& place, metrics::MetricFamilies& out)
{
    metrics::MetricFamily queues;
    queues.stem = "udp_queues";
    queues.help = "Bytes the kernel holds for UDP datagrams, to be sent (tx) and read (rx).";
    const char* const kFiles[][2] = {{"/udp", "v4"}, {"/udp6", "v6"}};
    for (const auto& file : kFiles) {
        const auto read = metrics::node::parseUdpQueues(
            readFixed(place, QString(place.procNet + QLatin1String(file[0]))).toByteArray());
        if (!read)
            continue;
        const QString ip = QLatin1String(file[1]);
        queues.add({{"ip", ip}, {"queue", QStringLiteral("rx")}}, read->rx);
        queues.add({{"ip", ip}, {"queue", QStringLiteral("tx")}}, read->tx);
    }
    if (!queues.series.isEmpty())
        out.append(std::move(queues));
}

void readClockSources(Place& place, metrics::MetricFamilies& out)
{
    const QString dir = QStringLiteral("sys/devices/system/clocksource");
    QList<metrics::node::ClockSource> sources;
    for (const QString& name : place.files.entries(dir)) {
        if (!name.startsWith(QLatin1String("clocksource")))
            continue;
        metrics::node::ClockSource source;
        // What follows the prefix is the device: "clocksource0" gives "0".
        source.device = name.mid(int(qstrlen("clocksource")));
        const QString path = dir + u'/' + name;
        // The choices stand on one line between spaces: "tsc hpet acpi_pm" and its newline become
        // three entries, as simplified() drops the newline.
        for (const QString& choice :
             place.files.read(path + QStringLiteral("/available_clocksource"))
                 .simplified()
                 .split(u' ', Qt::SkipEmptyParts))
            source.available.append(choice);
        source.current = place.files.read(path + QStringLiteral("/current_clocksource")).trimmed();
        // One of the two texts is enough to keep the device; it is dropped only when both are
        // empty.
        if (!source.available.isEmpty() || !source.current.isEmpty())
            sources.append(source);
    }
    metrics::node::addClockSources(sources, out);
}

// The release file in etc goes first, and the one in usr/lib is read only when that is empty. For
// SELinux only the presence of text in enforce counts, so a "0" there (permissive mode) still
// gives 1.
void readRelease(Place& place, metrics::MetricFamilies& out)
{
    QByteArray release = place.files.readBytes(u"etc/os-release").toByteArray();
    if (release.isEmpty())
        release = place.files.readBytes(u"usr/lib/os-release").toByteArray();
    metrics::node::addOsRelease(release, out);

    // The kernel's SELinux file system is there only while it is on.
    addFamily(out, "selinux_enabled", "Whether SELinux is on: 1 when it is, 0 when not.")
        .add(place.files.readBytes(u"sys/fs/selinux/enforce").isEmpty() ? 0 : 1);
}

} // namespace

void readHostFacts(Place& place, metrics::MetricFamilies& out)
{
    SlowFacts fresh;
    SlowFacts& facts = place.facts ? *place.facts : fresh;
    facts.reads.readWhenDue(place.nowSec, false, [&] {
        // The helpers append, so each list must be emptied first; otherwise every refill would add
        // the same families once more.
        facts.release.clear();
        readRelease(place, facts.release);
        facts.clocks.clear();
        readClockSources(place, facts.clocks);
    });
    out.append(facts.release);

    // The agent's own zone is the host's only on the host's own root.
    if (place.liveRoot) {
        // Taken on each call, so a change to or from summer time shows at once. The offset is
        // positive east of UTC: two hours ahead gives 7200.
        const QDateTime now = QDateTime::currentDateTime();
        addFamily(out, "time_zone_offset_seconds", "The host's time zone offset from UTC.")
            .add({{"time_zone", now.timeZoneAbbreviation()}}, now.offsetFromUtc());
    }
    out.append(facts.clocks);
    readUdpQueues(place, out);
}

} // namespace collect::node
