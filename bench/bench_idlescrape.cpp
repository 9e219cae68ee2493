// What the agent costs where fleets scrape and nobody streams: two agents
// at the default interval, one under each naming of /metrics, and Debian's
// node_exporter, all three scraped at the same cadence over kept
// connections for a minute in the same window, with no WebSocket client and
// no console. Once at a 15 s cadence, once at 1 s; each program's CPU in
// the window (all threads, to the nanosecond), and each scrape's time.
//
//   bench_idlescrape [--agent PATH] [--window SECONDS]
#include "benchfigures.h"
#include "benchprocess.h"
#include "freeport.h"
#include "scraper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Returns the exit status as well as printing, so main can report a failure and leave in a single
// return statement.
int fail(const char* why)
{
    std::fprintf(stderr, "bench_idlescrape: %s\n", why);
    return 1;
}

// One program under measurement. The name, pid and scraper stay the same throughout, while
// seconds, failed, execBefore and exec describe only the latest run(), so the figures of one
// cadence have to be taken before the next run starts.
struct Target
{
    Target(const char* name, qint64 pid, quint16 port)
        : name(name), pid(pid), scraper(std::make_unique<bench::Scraper>(port))
    {
    }

    // Held as a bare pointer, so the text must outlive the target; main passes string literals.
    const char* name;
    qint64 pid = 0;
    std::unique_ptr<bench::Scraper> scraper;
    // Durations of the successful scrapes only, in seconds; failures are counted in failed
    // instead.
    std::vector<double> seconds;
    int failed = 0;
    // CPU reading at the start of the window. It only serves as the baseline that run() subtracts
    // to get exec.
    double execBefore = 0;
    double exec = 0;
};

// Scrapes every target once every cadenceMs for windowMs; each target's
// CPU over the window.
void run(std::vector<Target*>& targets, int cadenceMs, int windowMs)
{
    // Clears what the previous cadence left behind and takes the CPU baselines before the window's
    // clock starts. The scrapes main made to see whether the targets answer are therefore not
    // charged to the window.
    for (Target* target : targets) {
        target->seconds.clear();
        target->failed = 0;
        target->execBefore = bench::threadsExecSeconds(target->pid);
    }
    QElapsedTimer window;
    window.start();
    // Rounds fall at 0, cadenceMs, 2 * cadenceMs and so on, strictly before the window's end. With
    // 60000 ms and a cadence of 15000 there are four, at 0, 15, 30 and 45 s; with a cadence of
    // 1000 there are sixty. The product is taken in 64 bits so that it can't overflow an int.
    for (int round = 0; qint64(round) * cadenceMs < windowMs; ++round) {
        // Each round is due at a time counted from the window's start, not from the previous
        // round, so the time scrapes take doesn't add up to a drift. A round that is already late
        // starts without waiting.
        bench::waitFor([&] { return window.elapsed() >= qint64(round) * cadenceMs; },
                       cadenceMs + 1000);
        for (Target* target : targets) {
            const double took = target->scraper->scrape();
            // A negative duration means the scrape failed; storing it would pull the median down.
            if (took < 0)
                ++target->failed;
            else
                target->seconds.push_back(took);
        }
    }
    // The last round comes before the window's end, at 45 s of 60 in the slow case. Waiting out
    // the rest keeps the CPU spent between scrapes in the figure.
    bench::waitFor([&] { return window.elapsed() >= windowMs; }, windowMs);
    for (Target* target : targets)
        target->exec = bench::threadsExecSeconds(target->pid) - target->execBefore;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    bench::takeAgentArgument(args);
    int windowMs = 60000;
    const qsizetype windowAt = args.indexOf(QStringLiteral("--window"));
    if (windowAt >= 0 && windowAt + 1 < args.size())
        windowMs = args.at(windowAt + 1).toInt() * 1000;
    // toInt() gives 0 for text that isn't a number, so this catches that as well as zero and
    // negative values.
    if (windowMs <= 0)
        return fail("--window wants seconds");
    // Declared before the agents, so it is destroyed after them: their log files lie in this
    // directory, which is removed with the object.
    QTemporaryDir dir;
    if (!dir.isValid())
        return fail("no temporary directory");
    const QString nodeExporter =
        QStandardPaths::findExecutable(QStringLiteral("prometheus-node-exporter"));
    if (nodeExporter.isEmpty())
        return fail("prometheus-node-exporter is not installed (scripts/setup installs it)");

    AgentProcess own, node;
    quint16 ownPort = 0, nodeNamedPort = 0;
    if (!bench::startAgent(own, dir.filePath(QStringLiteral("own.log")), {}, ownPort) ||
        !bench::startAgent(node, dir.filePath(QStringLiteral("node.log")),
                           {QStringLiteral("--metrics-names"), QStringLiteral("node")},
                           nodeNamedPort))
        return fail("an agent did not start listening");

    bench::Child exporter;
    const quint16 exporterPort = freePort();
    // The channels have to be separate, because QProcess ignores the file set for standard error
    // when they are merged.
    exporter.process().setProcessChannelMode(QProcess::SeparateChannels);
    exporter.process().setStandardOutputFile(QProcess::nullDevice());
    exporter.process().setStandardErrorFile(QProcess::nullDevice());
    if (!exporter.start(nodeExporter,
                        {QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(exporterPort)}))
        return fail("node_exporter did not start");

    Target ownTarget("agent", own.pid(), ownPort);
    Target nodeTarget("agent_node_names", node.pid(), nodeNamedPort);
    Target exporterTarget("node_exporter", exporter.pid(), exporterPort);
    std::vector<Target*> targets{&ownTarget, &nodeTarget, &exporterTarget};
    // Waits until each target has answered once. These durations are dropped, as only run() stores
    // any.
    for (Target* target : targets)
        if (!bench::waitFor([&] { return target->scraper->scrape() >= 0; }, 15000))
            return fail("a target did not answer");
    // The agents' first ticks and node_exporter's first scrapes are behind us.
    bench::runFor(3000);

    BenchFigures figures(QStringLiteral("idlescrape"));
    figures.add("window_s", windowMs / 1000.0, "s", {},
                "agents at -i 1000, no WebSocket client, no console");
    const double ms = 1000.0;
    for (const int cadenceMs : {15000, 1000}) {
        run(targets, cadenceMs, windowMs);
        // Keeps the two runs' figures apart by name: 15000 gives "_15s" and 1000 gives "_1s".
        const QString at = QStringLiteral("_%1s").arg(cadenceMs / 1000);
        for (Target* target : targets) {
            const QString name = QLatin1String(target->name);
            figures.add(name + QStringLiteral("_exec_ms") + at, target->exec * ms, "ms", {},
                        QStringLiteral("CPU in the window, all threads; %1 scrapes, %2 failed")
                            .arg(target->seconds.size())
                            .arg(target->failed));
            figures.add(name + QStringLiteral("_scrape_p50_ms") + at,
                        percentile(target->seconds, 0.5) * ms, "ms", {},
                        "request sent to last byte, kept connection");
        }
        const QString budget =
            cadenceMs >= 15000 ? QStringLiteral("<= 0.5") : QStringLiteral("<= 0.2");
        // Both agents are set against the same exporter reading from the same window: 50 ms of CPU
        // against 200 ms gives 0.25. An exporter reading of zero gives NaN instead of a division
        // by zero.
        for (Target* agent : {&ownTarget, &nodeTarget})
            figures.add(QLatin1String(agent->name) + QStringLiteral("_over_node_exporter") + at,
                        exporterTarget.exec > 0 ? agent->exec / exporterTarget.exec : qQNaN(), "x",
                        budget, "CPU in the same window");
        // Taken from the fast cadence, where the default window yields up to sixty durations for
        // the median instead of four.
        if (cadenceMs == 1000) {
            const double p50 = percentile(exporterTarget.seconds, 0.5);
            figures.add(QStringLiteral("node_names_scrape_over_node_exporter_p50"),
                        p50 > 0 ? percentile(nodeTarget.seconds, 0.5) / p50 : qQNaN(), "x",
                        "<= 0.2", "scrape time, p50 of the 1 s cadence");
        }
    }
    exporter.stop();
    own.stop();
    node.stop();
    figures.print();
    return 0;
}
