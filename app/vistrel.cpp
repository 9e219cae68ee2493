#include "app/vistrel.h"

#include "app/dashboardpage.h"
#include "app/heldfileshare.h"
#include "app/processfigures.h"
#include "broadcast/openfilelimit.h"
#include "collect/hostroot.h"
#include "metrics/console.h"
#include "metrics/json.h"
#include "metrics/prometheus.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>

#include <cstdio>
#include <utility>

namespace app {

namespace {

// The longest wait for the clients' close frames to go out at the end.
constexpr int kGoingAwayMs = 1000;

// The shortest time rates are taken over for a scrape: over a few
// milliseconds a CPU has counted no tick, and a percentage says little. A
// tick due sooner than this after a collection would have the same trouble,
// so while the ticks collect a scrape then shows the sample before.
constexpr int kShortestRateMs = 250;

// Every console item ends with one newline and reaches the terminal or pipe at once.
void printLine(const QString& text)
{
    // The size is taken after conversion because fwrite counts bytes, not characters: in UTF-8 a
    // degree sign is two.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

Vistrel::Vistrel(RunOptions runOptions, std::unique_ptr<collect::ICollector> platformCollector,
                 QObject* parent)
    : QObject(parent), options(std::move(runOptions)), collector(std::move(platformCollector))
{
    access.setAllowedOrigins(options.allowedOrigins);
    // The policy must have the token before start() copies it to the broadcaster; exchanging
    // rather than just moving guarantees that an empty array stays behind.
    access.setToken(std::exchange(options.token, QByteArray()));
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(options.intervalMs);
    connect(&timer, &QTimer::timeout, this, &Vistrel::tick);
}

Vistrel::~Vistrel() = default;

bool Vistrel::start()
{
    hostInfo = collector->hostInfo();
    const metrics::HostInfo& info = hostInfo;
    hostName = info.host;
    const QByteArray hello = metrics::json::encodeHello(
        info, QCoreApplication::applicationVersion(), options.intervalMs);

    qInfo().noquote() << QCoreApplication::applicationName()
                      << QCoreApplication::applicationVersion() << "on" << hostName
                      << (QStringLiteral("(") + info.os + QStringLiteral("),")) << "sampling every"
                      << options.intervalMs << "ms";

    if (options.console)
        printLine(options.json ? QString::fromUtf8(hello) : metrics::console::format(info));

    collector->setUsageLists(options.groupsDepth, options.topProcesses);
    // Files the collector keeps open are descriptors no client can have.
    const long long heldFiles = heldFilesFor(broadcast::openFileLimit());
    collector->limitHeldFiles(qsizetype(heldFiles));

    if (options.webSocket) {
        broadcaster = std::make_unique<broadcast::WebSocketBroadcaster>();
        broadcaster->keepBackDescriptors(heldFiles);
        broadcaster->setAccessPolicy(access);
        broadcaster->setMaxClientsPerAddress(options.maxClientsPerAddress);
        connect(broadcaster.get(), &broadcast::WebSocketBroadcaster::clientArrived, this,
                &Vistrel::onClientArrived);
        if (access.restrictsOrigins())
            qInfo().noquote() << "Browser pages may read from"
                              << QString::fromLatin1(options.allowedOrigins.join(", "))
                              << "and from the agent itself only";
        if (access.requiresToken())
            qInfo().noquote() << "Clients must present the token";
        // The page goes out plain: a browser fetches it once a visit, and
        // the samples it then reads come over the WebSocket. A scraper
        // fetches the metrics every interval, and they shrink to a fifth.
        const DashboardPage page = dashboardPage();
        if (!page.html.isEmpty())
            broadcaster->serve("/", "text/html; charset=utf-8", page.html, page.fields);
        broadcaster->serve(
            "/metrics", metrics::prometheus::kContentType, [this] { return renderMetrics(); }, {},
            broadcast::Compression::GzipWhenAccepted);
        if (!broadcaster->listen(options.bindAddress, options.port, hello))
            return false;
        // Connections wait in the listen queue for a moment after the
        // priming sample, so that a scrape's rates cover some time.
        broadcaster->holdConnections(true);
    }
    if (options.hostRoot.isEmpty() && collect::runsInContainer())
        // The kernel answers for the container's namespaces where it keeps
        // them apart, and for the whole machine everywhere else.
        qInfo().noquote() << "In a container: processes, network links, volumes and the host "
                             "name are those of the container's namespaces; CPU, memory, load, "
                             "uptime, disks, sensors and GPUs are the whole host's, whatever "
                             "limits the container has. To watch the host, mount its / "
                             "read-only (-v /:/host:ro,rslave) and start with --host-root "
                             "/host, in the host's PID and network namespaces (--pid=host "
                             "--network=host)";

    // The priming sample gives every counter its first reading, so that the
    // first numbered sample already has rates and percentages.
    collector->setProcessesWanted(ticksCollect());
    collector->collect();
    sinceCollection.start();
    timer.start();
    if (broadcaster)
        QTimer::singleShot(kShortestRateMs, this, [this] { broadcaster->holdConnections(false); });
    return true;
}

bool Vistrel::ticksCollect() const
{
    return options.console || (broadcaster && broadcaster->clientCount() > 0);
}

void Vistrel::tick()
{
    // Every tick is numbered, whether or not it takes a sample.
    ++seq;
    if (ticksCollect())
        sampleTick();
    if (broadcaster && seq == 1)
        broadcaster->holdConnections(false);

    if (freedMemory.releaseDue(broadcaster ? broadcaster->clientCount() : 0))
        releaseFreedMemory();

    if (options.count > 0 && seq >= static_cast<quint64>(options.count)) {
        timer.stop();
        if (!broadcaster) {
            QCoreApplication::quit();
            return;
        }
        // Clients hear that the agent goes away, after the last sample; one
        // that does not read holds the end up for a moment at most.
        connect(broadcaster.get(), &broadcast::WebSocketBroadcaster::finished,
                QCoreApplication::instance(), &QCoreApplication::quit);
        broadcaster->goAway(kGoingAwayMs);
    }
}

void Vistrel::sampleTick()
{
    QElapsedTimer elapsed;
    elapsed.start();

    collector->setProcessesWanted(true);
    metrics::Sample sample = collector->collect();
    sinceCollection.restart();
    sample.seq = seq;
    const qint64 collectMs = elapsed.elapsed();
    const double collectSeconds = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;

    const bool consoleJson = options.console && options.json;
    if ((broadcaster && broadcaster->clientCount() > 0) || consoleJson) {
        const QByteArray message =
            metrics::json::encodeSample(sample, hostName, options.intervalMs);
        if (broadcaster)
            broadcaster->broadcast(message);
        if (consoleJson)
            printLine(QString::fromUtf8(message));
    }
    if (options.console && !options.json)
        printLine(metrics::console::format(sample));

    qDebug().noquote() << "sample" << sample.seq << "collected in" << collectMs << "ms, sent in"
                       << (elapsed.elapsed() - collectMs) << "ms to"
                       << (broadcaster ? broadcaster->clientCount() : 0) << "clients";
    if (collectMs > options.intervalMs) {
        qWarning().noquote() << "Collecting a sample took" << collectMs << "ms, longer than the"
                             << options.intervalMs << "ms interval";
    }
    latestCollectSeconds = collectSeconds;
    latestFromTick = true;
    latestCoversSeconds = double(options.intervalMs) / 1000.0;
    latest = std::move(sample);
}

QByteArray Vistrel::renderMetrics()
{
    metrics::prometheus::AgentFigures agent;
    agent.clients = broadcaster ? broadcaster->clientCount() : 0;
    agent.samples = seq;
    const std::optional<metrics::Sample>& shown = sampleForScrape();
    if (shown) {
        agent.lastCollection = shown->timestamp;
        agent.lastCollectionSeconds = latestCollectSeconds;
        agent.sampleIntervalSeconds = latestCoversSeconds;
    }
    agent.process = ownProcessFigures();
    agent.process.openFds =
        openDescriptors.count(broadcaster ? broadcaster->connectionDescriptors() : 0);
    return metrics::prometheus::format(hostInfo, QCoreApplication::applicationVersion(), shown,
                                       agent, collector->scrapeFamilies(), options.metricNames);
}

const std::optional<metrics::Sample>& Vistrel::sampleForScrape()
{
    if (latest) {
        // While the ticks collect, the latest tick's sample is at most an
        // interval old, and a collection here would shorten the next tick's
        // rates. A collection of any kind less than kShortestRateMs old is
        // shown again, for its rates' sake.
        const bool collecting = ticksCollect();
        const bool streamed = collecting && latestFromTick;
        const bool recent = sinceCollection.elapsed() < kShortestRateMs;
        const bool tickSoon = collecting && timer.remainingTime() < kShortestRateMs;
        if (streamed || recent || tickSoon)
            return latest;
    }
    collectBetweenTicks();
    return latest;
}

void Vistrel::collectBetweenTicks()
{
    // The collector's rates are taken over the time since its last sample,
    // whichever asked for it, so a sample here leaves the next tick's right.
    const double covers = static_cast<double>(sinceCollection.nsecsElapsed()) / 1e9;
    QElapsedTimer elapsed;
    elapsed.start();
    // A scrape shows no process; a client that has just come does.
    collector->setProcessesWanted(ticksCollect());
    metrics::Sample sample = collector->collect();
    sinceCollection.restart();
    sample.seq = seq;
    latestCollectSeconds = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
    latestFromTick = false;
    latestCoversSeconds = covers;
    latest = std::move(sample);
}

void Vistrel::onClientArrived()
{
    // While anyone streams, the ticks keep the readings an interval apart.
    if (options.console || broadcaster->clientCount() != 1 || !timer.isActive())
        return;
    const qint64 shortest = qMin<qint64>(kShortestRateMs, options.intervalMs);
    // Before the first tick the start's reading is an interval back, give
    // or take the timer's millisecond: a tenth more is still one interval.
    const qint64 longest = options.intervalMs + options.intervalMs / 10;
    const qint64 window = sinceCollection.elapsed() + timer.remainingTime();
    if (window >= shortest && window <= longest)
        return;
    // Taken now, the next tick's rates cover the time to it; kept as the
    // latest sample, for a scrape, with rates over the idle time.
    collectBetweenTicks();
    if (timer.remainingTime() < shortest)
        timer.start();
}

} // namespace app
