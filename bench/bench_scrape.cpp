// What a Prometheus scrape of the agent costs: the real binary at -i 1000
// with one WebSocket reader, scraped once a second for a minute over a kept
// connection, next to Debian's node_exporter scraped the same way and a
// plain loop that reads the agent's files at the same rate, all in the same
// minute. A scrape happens half an interval after each sample, so that the
// agent's CPU time across it is the scrape's alone. Beside them, in the
// same minute, a second agent at -i 1000 that nobody streams from, scraped
// every 15 s as a fleet's Prometheus would: its ticks take no sample, each
// scrape takes one, and all it costs in the window is set against
// node_exporter's cost of as many scrapes. Then one gzipped scrape
// of the agent, as Prometheus asks for it, and the agent's exposition
// gzipped here at a few levels, timed alone.
//
//   bench_scrape [--agent PATH]
#include "benchfigures.h"
#include "benchprocess.h"
#include "freeport.h"
#include "scraper.h"

#include "broadcast/gzip.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// How long the loop in main keeps scraping. At one round per interval this gives about 60 scrapes
// of the agent and as many of node_exporter, the number the percentiles rest on.
constexpr int kWindowMs = 60000;
// Handed to both agents as -i and to the read loop as its interval, so that CPU times over the
// same window can be divided by one another.
constexpr int kIntervalMs = 1000;
// A fleet's usual scrape interval, for the agent nobody streams from.
constexpr int kFleetScrapeMs = 15000;

int fail(const char* why)
{
    std::fprintf(stderr, "bench_scrape: %s\n", why);
    return 1;
}

// Mean microseconds and bytes of gzipping `text` at `level`.
struct Gzipped
{
    // NaN and -1 stay in place unless every round succeeds, so a failed compression can't pass for
    // a fast one.
    double micros = qQNaN();
    qsizetype bytes = -1;
};

// Times all 200 rounds with one timer and divides, which evens out the jitter of a single round.
// The byte count is the last round's. One failed round drops the whole result and returns the
// defaults.
Gzipped timeGzip(const QByteArray& text, int level)
{
    constexpr int kRounds = 200;
    Gzipped result;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRounds; ++i) {
        const std::optional<QByteArray> coded = broadcast::gzipped(text, level);
        if (!coded)
            return {};
        result.bytes = coded->size();
    }
    result.micros = double(timer.nsecsElapsed()) / 1e3 / kRounds;
    return result;
}

// Results of scraping one target. take() appends to both vectors or to neither, so an index means
// the same scrape in each; the listing at the end of main relies on that.
struct Scrapes
{
    std::vector<double> seconds; // each scrape's time
    std::vector<double> cpu;     // the target's CPU time across each scrape
    int failed = 0;

    // Nearest rank, rounded to the closest index. With 60 scrapes, p = 0.99 gives 0.99 x 59 + 0.5
    // = 58.91, so index 58, the second slowest; with 4 scrapes, p = 0.5 gives index 2. NaN when no
    // scrape succeeded.
    double percentile(double p) const
    {
        if (seconds.empty())
            return qQNaN();
        // Sorts a copy, because sorting the member would break its pairing with cpu.
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        const size_t at = std::min(sorted.size() - 1, size_t(p * double(sorted.size() - 1) + 0.5));
        return sorted[at];
    }

    double meanCpu() const
    {
        if (cpu.empty())
            return qQNaN();
        double sum = 0;
        for (double c : cpu)
            sum += c;
        return sum / double(cpu.size());
    }

    // Reads the target's CPU time right before and right after the scrape. Anything else its
    // threads do in between is counted too, so the caller has to pick a moment when the target is
    // otherwise idle.
    void take(bench::Scraper& scraper, qint64 pid)
    {
        const double before = bench::threadsExecSeconds(pid);
        const double took = scraper.scrape();
        const double after = bench::threadsExecSeconds(pid);
        // A negative time means the scrape failed. It is only counted, so neither its time nor the
        // CPU spent on it enters the percentiles or the mean.
        if (took < 0) {
            ++failed;
            return;
        }
        seconds.push_back(took);
        cpu.push_back(after - before);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    bench::takeAgentArgument(args);
    // Declared ahead of the processes and so destroyed after them: the directory is deleted along
    // with this object, and it holds the agents' logs and the read loop's list.
    QTemporaryDir dir;
    if (!dir.isValid())
        return fail("no temporary directory");
    const QString fileList = dir.filePath(QStringLiteral("files.txt"));
    const QString logFile = dir.filePath(QStringLiteral("agent.log"));
    const QString nodeExporter =
        QStandardPaths::findExecutable(QStringLiteral("prometheus-node-exporter"));
    if (nodeExporter.isEmpty())
        return fail("prometheus-node-exporter is not installed (scripts/setup installs it)");

    // Has to come before the read loop starts, since that loop takes its files from this list.
    if (!bench::listCollectionFiles(QStringLiteral(BENCH_LINUXCOLLECTOR), fileList))
        return fail("could not list the files a collection opens");

    AgentProcess agent;
    quint16 port = 0;
    if (!bench::startAgent(agent, logFile, {QStringLiteral("-i"), QString::number(kIntervalMs)},
                           port))
        return fail("the agent did not start listening");

    // Nobody streams from this one; scraped once before the window, as a
    // scraper that has been at it for a while.
    AgentProcess idle;
    quint16 idlePort = 0;
    if (!bench::startAgent(idle, dir.filePath(QStringLiteral("idle.log")),
                           {QStringLiteral("-i"), QString::number(kIntervalMs)}, idlePort))
        return fail("the agent nobody streams from did not start listening");
    bench::Scraper idleScraper(idlePort);
    // Tries again until the agent answers. These scrapes bypass idleScrapes, so start-up and the
    // first collection stay out of the figures.
    if (!bench::waitFor([&] { return idleScraper.scrape() >= 0; }, 15000))
        return fail("the agent nobody streams from did not answer");

    bench::Child node;
    const quint16 nodePort = freePort();
    // With merged channels QProcess would ignore the separate file for standard error. Both
    // redirections must be set before start(); they also spare this process from handling
    // node_exporter's output during the measurement.
    node.process().setProcessChannelMode(QProcess::SeparateChannels);
    node.process().setStandardOutputFile(QProcess::nullDevice());
    node.process().setStandardErrorFile(QProcess::nullDevice());
    if (!node.start(nodeExporter,
                    {QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(nodePort)}))
        return fail("node_exporter did not start");
    bench::Scraper nodeScraper(nodePort);
    if (!bench::waitFor([&] { return nodeScraper.scrape() >= 0; }, 15000))
        return fail("node_exporter did not answer");

    QWebSocket client;
    int received = 0;
    QElapsedTimer sinceSample;
    // Runs whenever this thread's event loop turns. Restarting the timer on each message makes
    // sinceSample the age of the newest sample, which the window loop uses to place its scrapes.
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString&) {
        ++received;
        sinceSample.start();
    });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    // Once messages have come in, sinceSample has been started, which the window loop's elapsed()
    // needs; the second one shows that the stream keeps going.
    if (!bench::waitFor([&] { return received >= 2; }, 10000))
        return fail("the client got no samples");
    bench::Scraper agentScraper(port);
    // Kept for later: its size is reported, and the gzip timings at the end compress this same
    // text. It is fetched before the window, so its cost isn't measured.
    QByteArray exposition;
    if (agentScraper.scrape(&exposition) < 0 || !exposition.contains("vistrel_samples_total"))
        return fail("the agent's /metrics gave no samples");

    bench::Child loop;
    // Runs for 60 + 30 = 90 seconds, so that it is still alive when its CPU time is read after the
    // window, yet ends by itself if nobody stops it.
    if (!loop.start(QStringLiteral(BENCH_READLOOP), {fileList, QString::number(kIntervalMs),
                                                     QString::number(kWindowMs / 1000 + 30)}))
        return fail("the read loop did not start");

    // Starting values for the whole window. Taken only now that every process is up and answering,
    // they keep start-up costs out of the differences.
    const bench::ProcessUsage agentBefore = bench::processUsage(agent.pid());
    const bench::ProcessUsage loopBefore = bench::processUsage(loop.pid());
    const double agentExecBefore = bench::threadsExecSeconds(agent.pid());
    const double nodeExecBefore = bench::threadsExecSeconds(node.pid());
    const double idleExecBefore = bench::threadsExecSeconds(idle.pid());
    const int receivedBefore = received;
    Scrapes agentScrapes, nodeScrapes, idleScrapes;
    QElapsedTimer window;
    window.start();
    // Starts half a period in, so the scrapes fall due at 7.5, 22.5, 37.5 and 52.5 seconds: four
    // in the window, none at its edges.
    qint64 nextIdleScrape = kFleetScrapeMs / 2;
    while (window.elapsed() < kWindowMs) {
        // Half an interval after the next sample, away from the agent's tick.
        const int seen = received;
        // Waiting for a new message holds the loop to one round per sample. If none comes within
        // two intervals, the round goes on regardless.
        bench::waitFor([&] { return received != seen; }, kIntervalMs * 2);
        bench::waitFor([&] { return sinceSample.elapsed() >= kIntervalMs / 2; }, kIntervalMs);
        // The two waits above can outlast the window, so the time is checked again before another
        // scrape starts.
        if (window.elapsed() >= kWindowMs)
            break;
        // The targets are scraped one after another, so that no scrape competes with the next for
        // the processor.
        agentScrapes.take(agentScraper, agent.pid());
        nodeScrapes.take(nodeScraper, node.pid());
        if (window.elapsed() >= nextIdleScrape) {
            idleScrapes.take(idleScraper, idle.pid());
            // Steps from the due time and not from the present, so a round that comes late doesn't
            // push back the later scrapes.
            nextIdleScrape += kFleetScrapeMs;
        }
    }
    // Read before the gzip scrape below, which would otherwise add to the agent's CPU time for the
    // window.
    const bench::ProcessUsage agentAfter = bench::processUsage(agent.pid());
    const bench::ProcessUsage loopAfter = bench::processUsage(loop.pid());
    const double agentExec = bench::threadsExecSeconds(agent.pid()) - agentExecBefore;
    const double nodeExec = bench::threadsExecSeconds(node.pid()) - nodeExecBefore;
    const double idleExec = bench::threadsExecSeconds(idle.pid()) - idleExecBefore;
    const int samples = received - receivedBefore;

    // What goes on the wire to a scraper that accepts gzip, as Prometheus does.
    bench::Scraper gzipScraper(port);
    // A scraper of its own leaves agentScraper's requests and connection count as they were.
    gzipScraper.fields = "Accept-Encoding: gzip\r\n";
    QByteArray wire;
    const double gzipScrape = gzipScraper.scrape(&wire);

    // Everything is stopped before the gzip timings further down, so that those don't share the
    // machine with the processes measured here.
    client.close();
    loop.stop();
    node.stop();
    idle.stop();
    agent.stop();
    if (!agentBefore.valid || !agentAfter.valid || !loopBefore.valid || !loopAfter.valid)
        return fail("could not read /proc of the agent or the loop");

    const double loopExec = loopAfter.execSeconds - loopBefore.execSeconds;
    // Unlike node_exporter, the agent also samples and streams between scrapes, so its window
    // total can't simply be divided by the number of scrapes.
    const double agentPerScrape = agentScrapes.meanCpu();
    // node_exporter does nothing but answer scrapes: all its time is theirs.
    const double nodePerScrape =
        nodeScrapes.seconds.empty() ? qQNaN() : nodeExec / double(nodeScrapes.seconds.size());
    const double ms = 1000.0;

    BenchFigures figures(QStringLiteral("scrape"));
    figures.add("window_s", kWindowMs / 1000.0, "s", {},
                "agent at -i 1000, one WebSocket reader, one scrape a second");
    figures.add("samples_received", samples, "count", {}, "by the WebSocket reader");
    figures.add("agent_scrapes", double(agentScrapes.seconds.size()), "count", {},
                QStringLiteral("%1 failed, %2 connection(s)")
                    .arg(agentScrapes.failed)
                    .arg(agentScraper.connections));
    figures.add("agent_exposition_kib", exposition.size() / 1024.0, "KiB", {}, "one /metrics body");
    figures.add("agent_cpu_per_scrape_ms", agentPerScrape * ms, "ms", {},
                "agent's CPU across each scrape (all threads, schedstat), mean");
    figures.add("agent_scrape_p50_ms", agentScrapes.percentile(0.5) * ms, "ms", {},
                "request sent to last byte, kept connection");
    figures.add("agent_scrape_p90_ms", agentScrapes.percentile(0.9) * ms, "ms");
    figures.add("agent_scrape_p99_ms", agentScrapes.percentile(0.99) * ms, "ms", "< 2",
                "with 60 scrapes, the slowest but one");
    figures.add("node_scrapes", double(nodeScrapes.seconds.size()), "count", {},
                QStringLiteral("%1 failed, %2 connection(s)")
                    .arg(nodeScrapes.failed)
                    .arg(nodeScraper.connections));
    figures.add("node_cpu_per_scrape_ms", nodePerScrape * ms, "ms", {},
                "node_exporter's CPU in the window / scrapes");
    figures.add("node_cpu_across_scrape_ms", nodeScrapes.meanCpu() * ms, "ms", {},
                "node_exporter's CPU across each scrape, mean");
    figures.add("node_scrape_p50_ms", nodeScrapes.percentile(0.5) * ms, "ms");
    figures.add("node_scrape_p99_ms", nodeScrapes.percentile(0.99) * ms, "ms");
    // The comparison is false for NaN as well as for zero, so a window without node_exporter
    // scrapes gives NaN here and no division by zero.
    figures.add("agent_over_node_cpu_per_scrape",
                nodePerScrape > 0 ? agentPerScrape / nodePerScrape : qQNaN(), "x", "<= 0.05");
    figures.add("agent_exec_s", agentExec, "s", {}, "agent's CPU in the window, all threads");
    figures.add("loop_exec_s", loopExec, "s", {}, "the plain read loop, same window");
    figures.add("agent_over_loop_exec", loopExec > 0 ? agentExec / loopExec : qQNaN(), "x",
                "<= 1.5", "with one reader and one scraper");
    const double idleCount = double(idleScrapes.seconds.size());
    figures.add("idle_scrapes", idleCount, "count", {},
                QStringLiteral("agent nobody streams from, one scrape each %1 s, %2 failed")
                    .arg(kFleetScrapeMs / 1000)
                    .arg(idleScrapes.failed));
    figures.add("idle_exec_s", idleExec, "s", {}, "its CPU in the window, all threads");
    figures.add("idle_cpu_per_scrape_ms", idleScrapes.meanCpu() * ms, "ms", {},
                "its CPU across each scrape, which collects, mean");
    figures.add("idle_scrape_p50_ms", idleScrapes.percentile(0.5) * ms, "ms", {},
                "request sent to last byte, collection included");
    // Sets the whole window's CPU, idle ticks included, against the same number of node_exporter
    // scrapes. If it used 50 ms over 4 scrapes and node_exporter takes 10 ms for each, the ratio
    // is 50 / 40 = 1.25.
    figures.add("idle_over_node_exec",
                nodePerScrape > 0 && idleCount > 0 ? idleExec / (nodePerScrape * idleCount)
                                                   : qQNaN(),
                "x", "<= 1.5", "its CPU in the window / node_exporter's for as many scrapes");
    figures.add("idle_over_streamed_exec", agentExec > 0 ? idleExec / agentExec : qQNaN(), "x", {},
                "against the agent with a reader and a scrape a second");
    figures.add("agent_rss_mib", agentAfter.rssKiB / 1024.0, "MiB", {}, "VmRSS at the end");
    figures.add("agent_gzip_scrape_kib", gzipScrape >= 0 ? wire.size() / 1024.0 : qQNaN(), "KiB",
                {}, "one /metrics body with Accept-Encoding: gzip, on the wire");
    figures.add("agent_gzip_scrape_ms", gzipScrape * ms, "ms", {},
                "request sent to last byte, new connection");
    // Levels other than the agent's own are there for comparison, so only the agent's level gets a
    // limit.
    for (const int level : {1, 6, 9}) {
        const Gzipped coded = timeGzip(exposition, level);
        const QString name = QStringLiteral("agent_gzip_level%1_").arg(level);
        const QString note =
            level == broadcast::kGzipLevel ? QStringLiteral("the agent's level; ") : QString();
        figures.add(name + QStringLiteral("kib"), coded.bytes / 1024.0, "KiB", {},
                    note + QStringLiteral("the exposition above, gzipped"));
        figures.add(name + QStringLiteral("us"), coded.micros, "us",
                    level == broadcast::kGzipLevel ? QStringLiteral("< 1000") : QString(),
                    QStringLiteral("mean of 200, on this thread"));
    }
    // On request, lists each successful agent scrape on standard error: index, time and CPU time,
    // both in milliseconds.
    if (qEnvironmentVariableIsSet("BENCH_SCRAPE_TIMES"))
        for (size_t i = 0; i < agentScrapes.seconds.size(); ++i)
            std::fprintf(stderr, "%zu %.3f %.3f\n", i, agentScrapes.seconds[i] * ms,
                         agentScrapes.cpu[i] * ms);
    figures.print();
    // The limits are only shown beside the figures; missing one doesn't change the exit status.
    // Status 1 comes from a failed set-up or an unreadable /proc.
    return 0;
}
