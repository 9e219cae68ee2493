// Crowds of connections next to one WebSocket reader and one scraper: the
// real agent at -i 200, on loopback, with
//   - a crowd of connections that never sent a byte, reset all at once;
//   - the agent's CPU time per closed connection for a small and a large crowd;
//   - connections opened and reset in a loop on one thread, for half a minute;
//   - scrapes on a kept connection beside a crowd of idle kept-alive
//     connections, and beside none; beside the idle crowd, scrapes on new
//     connections, and four scrapers looping without a pause next to the
//     reader.
// Every wait is bounded: a stalled agent makes slow figures, not a hung run.
//
//   bench_crowd [--agent PATH] [--crowd N] [--churn-seconds S] [--churn-batch N]
#include "benchfigures.h"
#include "benchprocess.h"
#include "loopbackcrowd.h"
#include "scraper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kIntervalMs = 200;
constexpr int kCrowd = 10000;
constexpr int kSmallCrowd = 1000;
// The small crowd is reset this many times: its cost is near the clock's ticks.
constexpr int kSmallRounds = 5;
// Connections opened but not yet taken by the agent, at most: inside the
// listen queue, so that no connect waits a second for its retry.
constexpr int kAhead = 2000;
constexpr int kSettleBeforeResetMs = 1500;
constexpr int kChurnMs = 30000;
// Batches this large keep thousands open at once in the agent: a few hundred
// are taken and gone before the next come, and cost it little.
constexpr int kChurnBatch = 2000;
constexpr int kScrapes = 200;
// Scrapers looping without a pause beside the idle crowd, and for how long.
constexpr int kLoopingScrapers = 4;
constexpr int kLoopingMs = 15000;
constexpr int kScrapeGapMs = 20;
// Scrapes on the side of the crowds, on their own kept connection.
constexpr int kSideScrapeGapMs = 100;
// Bounds on waits: far beyond what a sound agent needs.
constexpr int kScrapeTimeoutMs = 5000;
constexpr int kProbeTimeoutMs = 60000;
constexpr int kDrainTimeoutMs = 120000;
constexpr int kOpenTimeoutMs = 60000;
// An idle connection's one request: a small answer it leaves unread.
const QByteArray kIdleRequest = QByteArrayLiteral("GET /idle HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

// What is going on, for a person watching a run that takes minutes.
void progress(const QString& what)
{
    std::fprintf(stderr, "bench_crowd: %s\n", qPrintable(what));
}

int fail(const char* why)
{
    std::fprintf(stderr, "bench_crowd: %s\n", why);
    return 1;
}

// Milliseconds on one monotonic clock shared by all threads.
double nowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// A WebSocket reader on the event loop that keeps when each sample came.
class Reader
{
public:
    struct Arrival
    {
        qint64 seq;
        qint64 stampMs; // the sample's own time stamp, ms since the epoch
        double atMs;    // on nowMs()'s clock
        qint64 atWallMs;
    };

    // What the reader got between two moments.
    struct Delivery
    {
        int received = 0;
        int expected = 0; // ticks of the window
        int seqGaps = 0;  // numbers skipped
        int lost = 0;     // ticks the time stamps span that did not arrive
        double longestGapMs = qQNaN();
        double lateP50Ms = qQNaN(); // arrival behind the samples' own cadence
        double lateP99Ms = qQNaN();
        double lateMaxMs = qQNaN();
        double delayP50Ms = qQNaN(); // time stamp to arrival
        double delayP99Ms = qQNaN();
    };

    explicit Reader(quint16 port)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            if (message.value(QLatin1String("type")).toString() != QLatin1String("sample"))
                return;
            arrivals.push_back(
                {message.value(QLatin1String("seq")).toInteger(),
                 QDateTime::fromString(message.value(QLatin1String("timestamp")).toString(),
                                       Qt::ISODateWithMs)
                     .toMSecsSinceEpoch(),
                 nowMs(), QDateTime::currentMSecsSinceEpoch()});
        });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    }

    int count() const { return int(arrivals.size()); }
    bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }

    Delivery between(double fromMs, double toMs) const
    {
        Delivery d;
        d.expected = int((toMs - fromMs) / kIntervalMs);
        std::vector<const Arrival*> in;
        for (const Arrival& a : arrivals) {
            if (a.atMs >= fromMs && a.atMs <= toMs)
                in.push_back(&a);
        }
        d.received = int(in.size());
        // The longest gap also counts from the last sample before the window
        // to the first after it, so that a stall at either end is seen.
        double last = fromMs;
        double longest = 0;
        for (const Arrival& a : arrivals) {
            if (a.atMs < fromMs) {
                last = a.atMs;
                continue;
            }
            longest = std::max(longest, a.atMs - last);
            last = a.atMs;
            if (a.atMs > toMs)
                break;
        }
        d.longestGapMs = std::max(longest, toMs - last);
        if (in.empty())
            return d;
        for (size_t i = 1; i < in.size(); ++i)
            d.seqGaps += int(std::max<qint64>(0, in[i]->seq - in[i - 1]->seq - 1));
        const qint64 spanned =
            qRound64(double(in.back()->stampMs - in.front()->stampMs) / kIntervalMs) + 1;
        d.lost = int(std::max<qint64>(0, spanned - qint64(in.size())));
        // Each arrival against the first one's cadence: the earliest is 0.
        std::vector<double> behind, delays;
        for (const Arrival* a : in) {
            behind.push_back(a->atMs - double(a->seq - in.front()->seq) * kIntervalMs);
            delays.push_back(double(a->atWallMs - a->stampMs));
        }
        const double base = *std::min_element(behind.begin(), behind.end());
        for (double& b : behind)
            b -= base;
        d.lateP50Ms = percentile(behind, 0.5);
        d.lateP99Ms = percentile(behind, 0.99);
        d.lateMaxMs = percentile(behind, 1.0);
        d.delayP50Ms = percentile(delays, 0.5);
        d.delayP99Ms = percentile(delays, 0.99);
        return d;
    }

private:
    QWebSocket socket;
    std::vector<Arrival> arrivals;
};

// Scrapes on one kept connection from a thread of its own, a pause after
// each, until stopped or count scrapes are done.
class ScrapeLoop
{
public:
    struct Record
    {
        double startMs;
        double seconds; // negative: failed
    };

    // `fresh`: every scrape on a new connection, as a scraper that keeps none.
    ScrapeLoop(quint16 port, int gapMs, int count = 0, bool fresh = false)
        : thread([this, port, gapMs, count, fresh] {
              auto scraper = std::make_unique<bench::Scraper>(port, kScrapeTimeoutMs);
              for (int i = 0; !stopping && (count == 0 || i < count); ++i) {
                  if (fresh && i > 0)
                      scraper = std::make_unique<bench::Scraper>(port, kScrapeTimeoutMs);
                  const double start = nowMs();
                  const double seconds = scraper->scrape();
                  {
                      std::lock_guard<std::mutex> lock(mutex);
                      records.push_back({start, seconds});
                  }
                  if (gapMs > 0)
                      std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
              }
              done = true;
          })
    {
    }
    ~ScrapeLoop() { stop(); }

    bool isDone() const { return done; }
    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

    // The times of the scrapes begun in the window, in ms, and the failures.
    std::vector<double> timesBetween(double fromMs, double toMs, int* failed = nullptr) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<double> times;
        int failures = 0;
        for (const Record& r : records) {
            if (r.startMs < fromMs || r.startMs > toMs)
                continue;
            if (r.seconds < 0)
                ++failures;
            else
                times.push_back(r.seconds * 1000);
        }
        if (failed)
            *failed = failures;
        return times;
    }

private:
    mutable std::mutex mutex;
    std::vector<Record> records;
    std::atomic<bool> stopping{false};
    std::atomic<bool> done{false};
    std::thread thread;
};

struct AgentCost
{
    double cpuSeconds = 0;  // utime + stime
    double execSeconds = 0; // all threads, schedstat
};

AgentCost agentCost(qint64 pid)
{
    return {bench::processUsage(pid).cpuSeconds, bench::threadsExecSeconds(pid)};
}

// What resetting one crowd cost.
struct Reset
{
    int opened = 0;
    int heldAtReset = 0; // of them, open in the agent when they were reset
    double openMs = 0;
    double resetStartMs = 0;
    double resetEndMs = 0;
    double drainedMs = qQNaN(); // agent's descriptors back to the baseline, after the reset
    double metricsMs = qQNaN(); // a new scrape begun at the reset, answered after
    AgentCost cost;             // from the reset to the drain, less the agent's idle rate
};

class Bench
{
public:
    Bench(AgentProcess& agent, quint16 port) : agent(agent), port(port) {}

    // The agent's descriptors now, the baseline the crowds are counted from:
    // the highest of a few looks, for the files it opens as it samples.
    void settle()
    {
        bench::runFor(500);
        baseline = 0;
        for (int i = 0; i < 3; ++i) {
            baseline = std::max(baseline, processOpenDescriptors(agent.pid()));
            bench::runFor(50);
        }
    }

    int accepted() const { return processOpenDescriptors(agent.pid()) - baseline; }

    bool waitDrained(int timeoutMs) const
    {
        return bench::waitFor([&] { return accepted() <= 0; }, timeoutMs);
    }

    // The agent's CPU time per second while it only samples and serves the reader.
    void measureIdleRate()
    {
        const AgentCost before = agentCost(agent.pid());
        const double start = nowMs();
        bench::runFor(3000);
        const AgentCost after = agentCost(agent.pid());
        const double seconds = (nowMs() - start) / 1000;
        idle.cpuSeconds = (after.cpuSeconds - before.cpuSeconds) / seconds;
        idle.execSeconds = (after.execSeconds - before.execSeconds) / seconds;
    }

    // Opens count connections that send nothing and resets them all at once.
    Reset resetCrowd(int count, bool probeMetrics)
    {
        Reset r;
        LoopbackCrowd crowd(port);
        const double openStart = nowMs();
        r.opened = crowd.openPaced(
            count, [&] { return accepted(); }, kAhead, kOpenTimeoutMs);
        bench::waitFor([&] { return accepted() >= r.opened; }, 5000);
        r.openMs = nowMs() - openStart;
        // This side's loop of opens reads nothing meanwhile: the reader
        // catches up before the window around the reset begins.
        bench::runFor(kSettleBeforeResetMs);
        r.heldAtReset = accepted();
        const AgentCost before = agentCost(agent.pid());
        // The reset and the probe on threads, so that the reader reads throughout.
        std::atomic<bool> resetDone{false};
        std::thread resetter([&] {
            r.resetStartMs = nowMs();
            crowd.resetAll();
            r.resetEndMs = nowMs();
            resetDone = true;
        });
        std::atomic<bool> probed{!probeMetrics};
        std::thread probe;
        if (probeMetrics) {
            probe = std::thread([&] {
                while (!resetDone)
                    std::this_thread::yield();
                bench::Scraper fresh(port, kProbeTimeoutMs);
                if (fresh.scrape() >= 0)
                    r.metricsMs = nowMs() - r.resetEndMs;
                probed = true;
            });
        }
        bench::waitFor([&] { return resetDone.load(); }, kDrainTimeoutMs);
        resetter.join();
        if (waitDrained(kDrainTimeoutMs))
            r.drainedMs = nowMs() - r.resetEndMs;
        const AgentCost after = agentCost(agent.pid());
        const double seconds = (nowMs() - r.resetStartMs) / 1000;
        r.cost.cpuSeconds = after.cpuSeconds - before.cpuSeconds - idle.cpuSeconds * seconds;
        r.cost.execSeconds = after.execSeconds - before.execSeconds - idle.execSeconds * seconds;
        bench::waitFor([&] { return probed.load(); }, kProbeTimeoutMs + 5000);
        if (probe.joinable())
            probe.join();
        return r;
    }

    AgentProcess& agent;
    const quint16 port;
    int baseline = 0;
    AgentCost idle; // per second
};

QString ofCrowd(int count)
{
    return QStringLiteral("%1 connections").arg(count);
}

void addScrapes(BenchFigures& figures, const QString& tag, const std::vector<double>& times,
                int failed, const QString& p99Target, const QString& note)
{
    figures.add(tag + "scrapes", double(times.size()), "count", {},
                QStringLiteral("%1 failed; %2").arg(failed).arg(note));
    figures.add(tag + "scrape_p50_ms", percentile(times, 0.5), "ms");
    figures.add(tag + "scrape_p99_ms", percentile(times, 0.99), "ms", p99Target);
    figures.add(tag + "scrape_max_ms", percentile(times, 1.0), "ms");
}

void addDelivery(BenchFigures& figures, const QString& tag, const Reader::Delivery& d,
                 const QString& gapTarget)
{
    figures.add(tag + "reader_samples", d.received, "count", {},
                QStringLiteral("%1 ticks in the window").arg(d.expected));
    figures.add(tag + "reader_samples_lost", d.lost, "count", "0",
                QStringLiteral("ticks the time stamps span, not received; %1 numbers skipped")
                    .arg(d.seqGaps));
    figures.add(tag + "reader_longest_gap_ms", d.longestGapMs, "ms", gapTarget, "between arrivals");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    bench::takeAgentArgument(args);
    int crowdSize = kCrowd;
    int churnMs = kChurnMs;
    int churnBatch = kChurnBatch;
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--crowd"))
            crowdSize = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--churn-seconds"))
            churnMs = args.at(i + 1).toInt() * 1000;
        else if (args.at(i) == QLatin1String("--churn-batch"))
            churnBatch = args.at(i + 1).toInt();
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return fail("no temporary directory");

    // This side holds a crowd, the agent (which inherits the limit) holds
    // it too, and keeps back a sixteenth of its limit and a few dozen more.
    const qint64 limit = qint64(std::min<quint64>(raiseOwnOpenFileLimit(), 1u << 30));
    const int allowed = int(std::clamp<qint64>(limit - limit / 16 - 256, 0, crowdSize));
    QString scaled;
    if (allowed < crowdSize) {
        scaled = QStringLiteral("scaled down from %1: the open-file limit is %2")
                     .arg(crowdSize)
                     .arg(limit);
        crowdSize = allowed;
    }
    if (crowdSize < 2 * kSmallCrowd)
        return fail("the open-file limit is too low for a crowd");

    AgentProcess agent;
    quint16 port = 0;
    if (!bench::startAgent(agent, dir.filePath(QStringLiteral("agent.log")),
                           {QStringLiteral("-i"), QString::number(kIntervalMs)}, port))
        return fail("the agent did not start listening");
    Reader reader(port);
    if (!bench::waitFor([&] { return reader.count() >= 5; }, 10000))
        return fail("the reader got no samples");
    Bench run(agent, port);
    BenchFigures figures(QStringLiteral("crowd"));
    figures.add("crowd", crowdSize, "count", {},
                scaled.isEmpty() ? QStringLiteral("agent at -i %1, one reader").arg(kIntervalMs)
                                 : scaled);

    // Scrapes with no crowd, for comparison.
    progress(QStringLiteral("%1 scrapes beside no crowd").arg(kScrapes));
    {
        const double from = nowMs();
        ScrapeLoop scrapes(port, kScrapeGapMs, kScrapes);
        bench::waitFor([&] { return scrapes.isDone(); }, kScrapes * (kScrapeTimeoutMs + 100));
        const double to = nowMs();
        int failed = 0;
        addScrapes(figures, "alone_", scrapes.timesBetween(from, to, &failed), failed, {},
                   "kept connection, no other");
        const Reader::Delivery d = reader.between(from, to);
        figures.add("alone_reader_samples", d.received, "count", {},
                    QStringLiteral("%1 ticks in the window").arg(d.expected));
        figures.add("alone_reader_late_p50_ms", d.lateP50Ms, "ms", {},
                    "arrival behind the samples' cadence");
        figures.add("alone_reader_late_p99_ms", d.lateP99Ms, "ms");
        figures.add("alone_reader_delay_p99_ms", d.delayP99Ms, "ms", {}, "time stamp to arrival");
    }

    ScrapeLoop sideScrapes(port, kSideScrapeGapMs);
    run.settle();
    run.measureIdleRate();

    // The cost of a reset, small crowds first.
    AgentCost small;
    int smallClosed = 0;
    for (int round = 0; round < kSmallRounds; ++round) {
        progress(QStringLiteral("resetting %1, round %2").arg(ofCrowd(kSmallCrowd)).arg(round + 1));
        const Reset r = run.resetCrowd(kSmallCrowd, false);
        small.cpuSeconds += r.cost.cpuSeconds;
        small.execSeconds += r.cost.execSeconds;
        smallClosed += r.heldAtReset;
    }

    // The large crowd, reset at once beside the reader and the scraper.
    progress(QStringLiteral("resetting %1").arg(ofCrowd(crowdSize)));
    const Reset large = run.resetCrowd(crowdSize, true);
    const double settledMs =
        std::isnan(large.drainedMs) ? nowMs() : large.resetEndMs + large.drainedMs;
    bench::runFor(2000);
    {
        const double from = large.resetStartMs - 1000;
        const double to = settledMs + 2000;
        figures.add("reset_held", large.heldAtReset, "count", {},
                    QStringLiteral("of %1 opened, in the agent at the reset; opened in %2 s")
                        .arg(large.opened)
                        .arg(large.openMs / 1000, 0, 'f', 1));
        figures.add("reset_loop_ms", large.resetEndMs - large.resetStartMs, "ms", {},
                    "this side's loop of resets");
        figures.add("reset_metrics_answer_ms", large.metricsMs, "ms", "<= 1000",
                    "a new /metrics request after the reset");
        figures.add("reset_drained_ms", large.drainedMs, "ms", {},
                    "until the agent's descriptors are back to the baseline");
        addDelivery(figures, "reset_", reader.between(from, to), QStringLiteral("<= 1000"));
        int failed = 0;
        const std::vector<double> times = sideScrapes.timesBetween(from, to, &failed);
        figures.add("reset_side_scrape_max_ms", percentile(times, 1.0), "ms", {},
                    QStringLiteral("kept connection, every %1 ms; %2 failed")
                        .arg(kSideScrapeGapMs)
                        .arg(failed));
    }

    const double us = 1e6;
    const double smallPerClose = smallClosed > 0 ? small.cpuSeconds / smallClosed : qQNaN();
    const double largePerClose =
        large.heldAtReset > 0 ? large.cost.cpuSeconds / large.heldAtReset : qQNaN();
    const double smallExecPerClose = smallClosed > 0 ? small.execSeconds / smallClosed : qQNaN();
    const double largeExecPerClose =
        large.heldAtReset > 0 ? large.cost.execSeconds / large.heldAtReset : qQNaN();
    figures.add("cpu_per_close_small_us", smallPerClose * us, "us", {},
                QStringLiteral("utime+stime, %1 x %2, less the idle rate")
                    .arg(kSmallRounds)
                    .arg(ofCrowd(kSmallCrowd)));
    figures.add("cpu_per_close_large_us", largePerClose * us, "us", {},
                QStringLiteral("the same, %1").arg(ofCrowd(large.heldAtReset)));
    figures.add("cpu_per_close_ratio", largePerClose / smallPerClose, "x", "<= 2",
                "large over small");
    figures.add("exec_per_close_small_us", smallExecPerClose * us, "us", {},
                "time on a CPU, all threads (schedstat)");
    figures.add("exec_per_close_large_us", largeExecPerClose * us, "us");
    figures.add("exec_per_close_ratio", largeExecPerClose / smallExecPerClose, "x", "<= 2",
                "large over small");

    // Churn: batches opened and reset in a loop on one thread.
    progress(QStringLiteral("churn for %1 s").arg(churnMs / 1000));
    {
        std::atomic<bool> churnDone{false};
        std::atomic<int> churned{0};
        const double from = nowMs();
        std::thread churn([&] {
            LoopbackCrowd crowd(port);
            while (nowMs() - from < churnMs) {
                crowd.open(churnBatch);
                churned += crowd.resetAll();
            }
            churnDone = true;
        });
        bench::waitFor([&] { return churnDone.load(); }, churnMs + kOpenTimeoutMs);
        churn.join();
        const double to = nowMs();
        const bool drained = run.waitDrained(kDrainTimeoutMs);
        const double drainedMs = nowMs() - to;
        figures.add("churn_connections", churned, "count", {},
                    QStringLiteral("batches of %1 opened then reset, for %2 s, %3 per second")
                        .arg(churnBatch)
                        .arg(churnMs / 1000)
                        .arg(qRound(churned / ((to - from) / 1000))));
        figures.add("churn_drained_ms", drained ? drainedMs : qQNaN(), "ms", {},
                    "after the churn, until the agent's descriptors are back");
        addDelivery(figures, "churn_", reader.between(from, to), {});
        int failed = 0;
        addScrapes(figures, "churn_", sideScrapes.timesBetween(from, to, &failed), failed, {},
                   QStringLiteral("kept connection, every %1 ms").arg(kSideScrapeGapMs));
    }
    sideScrapes.stop();
    run.settle();

    // Scrapes beside a crowd of idle kept-alive connections.
    progress(QStringLiteral("%1 scrapes beside %2 idle").arg(kScrapes).arg(ofCrowd(crowdSize)));
    {
        LoopbackCrowd crowd(port);
        const double openStart = nowMs();
        crowd.openPaced(
            crowdSize, [&] { return run.accepted(); }, kAhead, kOpenTimeoutMs, kIdleRequest);
        // Each has its answer: idle from the agent's side.
        bench::waitFor([&] { return crowd.readAvailable() >= crowd.size(); }, kOpenTimeoutMs);
        const double openMs = nowMs() - openStart;
        const int idle = std::min(crowd.readAvailable(), run.accepted());
        // What the opening held up reaches the reader first.
        bench::runFor(2000);
        const double from = nowMs();
        ScrapeLoop scrapes(port, kScrapeGapMs, kScrapes);
        bench::waitFor([&] { return scrapes.isDone(); }, kScrapes * (kScrapeTimeoutMs + 100));
        const double to = nowMs();
        int failed = 0;
        figures.add("idle_connections", idle, "count", {},
                    QStringLiteral("kept alive after one answered request, in %1 s")
                        .arg(openMs / 1000, 0, 'f', 1));
        addScrapes(figures, "idle_", scrapes.timesBetween(from, to, &failed), failed, "<= 5",
                   "kept connection, beside the idle ones");
        const Reader::Delivery d = reader.between(from, to);
        figures.add("idle_reader_samples", d.received, "count", {},
                    QStringLiteral("%1 ticks in the window").arg(d.expected));
        figures.add("idle_reader_samples_lost", d.lost, "count", "0");
        figures.add("idle_reader_late_p50_ms", d.lateP50Ms, "ms", {},
                    "arrival behind the samples' cadence");
        figures.add("idle_reader_late_p99_ms", d.lateP99Ms, "ms", "as alone");
        figures.add("idle_reader_delay_p99_ms", d.delayP99Ms, "ms", "as alone",
                    "time stamp to arrival");

        // Every scrape on a new connection, as a scraper that keeps none.
        progress(QStringLiteral("%1 scrapes on new connections beside them").arg(kScrapes));
        {
            const double freshFrom = nowMs();
            ScrapeLoop fresh(port, kScrapeGapMs, kScrapes, true);
            bench::waitFor([&] { return fresh.isDone(); }, kScrapes * (kScrapeTimeoutMs + 100));
            int freshFailed = 0;
            addScrapes(figures, "idle_fresh_", fresh.timesBetween(freshFrom, nowMs(), &freshFailed),
                       freshFailed, "<= 5", "a new connection each, beside the idle ones");
        }

        // Scrapers that loop without a pause, as hard as they can.
        progress(QStringLiteral("%1 scrapers looping beside them for %2 s")
                     .arg(kLoopingScrapers)
                     .arg(kLoopingMs / 1000));
        {
            bench::runFor(1000);
            const double loopFrom = nowMs();
            std::vector<std::unique_ptr<ScrapeLoop>> loops;
            for (int i = 0; i < kLoopingScrapers; ++i)
                loops.push_back(std::make_unique<ScrapeLoop>(port, 0, 0, true));
            bench::runFor(kLoopingMs);
            const double loopTo = nowMs();
            for (auto& loop : loops)
                loop->stop();
            std::vector<double> all;
            int loopFailed = 0;
            for (const auto& loop : loops) {
                int failedHere = 0;
                const std::vector<double> times = loop->timesBetween(loopFrom, loopTo, &failedHere);
                all.insert(all.end(), times.begin(), times.end());
                loopFailed += failedHere;
            }
            addScrapes(figures, "looping_", all, loopFailed, {},
                       QStringLiteral("%1 scrapers without a pause, new connections")
                           .arg(kLoopingScrapers));
            const Reader::Delivery looped = reader.between(loopFrom, loopTo);
            figures.add("looping_reader_samples", looped.received, "count", {},
                        QStringLiteral("%1 ticks in the window").arg(looped.expected));
            figures.add("looping_reader_samples_lost", looped.lost, "count", "0",
                        QStringLiteral("%1 numbers skipped").arg(looped.seqGaps));
            figures.add("looping_reader_longest_gap_ms", looped.longestGapMs, "ms", {},
                        "between arrivals");
        }
        crowd.resetAll();
        run.waitDrained(kDrainTimeoutMs);
    }

    const bool stillThere = agent.isRunning() && reader.connected();
    agent.stop();
    figures.print();
    return stillThere ? 0 : fail("the agent or its reader was gone at the end");
}
