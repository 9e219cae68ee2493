// Fan-out: the real agent at -i 100 with 1, 100 and 1000 loopback clients
// that read, spread over several client processes so that the readers are
// not what limits. For each count: the share of samples every client got,
// the delay from a sample's time stamp to its arrival, and the agent's CPU
// and memory.
//
//   bench_fanout [--agent PATH] [--seconds S] [--per-process N] [COUNT...]
#include "benchfigures.h"
#include "benchprocess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

// Passed to the agent as -i and repeated in a figure's note. The expected number of samples comes
// from sequence numbers, not from this value.
constexpr int kIntervalMs = 100;
// Readers per client process: few enough that a process reads a tick's
// messages quickly, so the readers add little to the delay.
int clientsPerProcess = 50;
// Samples stamped this close to the window's end may still be on their way.
constexpr qint64 kTailMs = 500;

// Held through unique_ptr in runOne, because the output handler keeps a raw pointer to it that
// must stay valid while the vector of processes grows.
struct ClientProcess
{
    bench::Child child;
    // Everything the process has printed so far, appended piece by piece. It is searched as a
    // whole, so a word split between two reads is still found.
    QByteArray output;
    QString arrivalsFile;
    // Also the step by which runOne shifts client numbers, so it must match the number of clients
    // passed to the process.
    int count = 0;
};

// An empty list gives NaN, not 0, so that "nothing measured" can't pass for a time of zero.
double mean(const std::vector<double>& values)
{
    if (values.empty())
        return qQNaN();
    double sum = 0;
    for (double v : values)
        sum += v;
    return sum / double(values.size());
}

// The agent's own account of each tick, from its debug lines.
struct Tick
{
    double collectedMs;
    double sentMs;
};

// Keyed by sample number, so that runOne can pick out the ticks of its window. If a number is
// logged twice, the later line wins.
std::map<qint64, Tick> ticksFromLog(const QString& logFile)
{
    // Must match the agent's log wording exactly, as other lines are skipped silently. The times
    // are whole milliseconds, and the client count is matched but not kept.
    static const QRegularExpression line(
        QStringLiteral(R"(sample (\d+) collected in (\d+) ms, sent in (\d+) ms to (\d+) clients)"));
    std::map<qint64, Tick> ticks;
    const QList<QByteArray> lines = readWholeFile(logFile).split('\n');
    for (const QByteArray& text : lines) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(text));
        if (match.hasMatch())
            ticks[match.captured(1).toLongLong()] = {match.captured(2).toDouble(),
                                                     match.captured(3).toDouble()};
    }
    return ticks;
}

// Figures are added only at the end, so a count that returns false leaves none behind.
bool runOne(int clients, int windowMs, BenchFigures& figures)
{
    const QString tag = QStringLiteral("clients_%1/").arg(clients);
    // Declared before the agent and the client processes, so it is destroyed after them: their log
    // and arrival files live in it.
    QTemporaryDir dir;
    if (!dir.isValid())
        return false;
    const QString logFile = dir.filePath(QStringLiteral("agent.log"));

    AgentProcess agent;
    quint16 port = 0;
    if (!bench::startAgent(agent, logFile,
                           // Every reader comes from loopback.
                           {QStringLiteral("-i"), QString::number(kIntervalMs),
                            QStringLiteral("--verbose"),
                            QStringLiteral("--max-clients-per-address"), QStringLiteral("0")},
                           port)) {
        std::fprintf(stderr, "bench_fanout: the agent did not start listening\n");
        return false;
    }
    const QString url = QStringLiteral("ws://127.0.0.1:%1").arg(port);

    // The readers' own time limit is only a bound; they are told to stop.
    const int boundSeconds = windowMs / 1000 + 120;
    std::vector<std::unique_ptr<ClientProcess>> processes;
    // The last process takes the remainder: 120 clients at 50 per process make processes of 50, 50
    // and 20.
    for (int left = clients, i = 0; left > 0; left -= clientsPerProcess, ++i) {
        auto process = std::make_unique<ClientProcess>();
        process->count = std::min(left, clientsPerProcess);
        process->arrivalsFile = dir.filePath(QStringLiteral("arrivals-%1.txt").arg(i));
        ClientProcess* raw = process.get();
        // Connected before the start, so that no early output goes unhandled.
        QObject::connect(&raw->child.process(), &QProcess::readyReadStandardOutput,
                         [raw] { raw->output += raw->child.process().readAllStandardOutput(); });
        if (!raw->child.start(QStringLiteral(BENCH_FANOUT_CLIENT),
                              {url, QString::number(raw->count), QString::number(boundSeconds),
                               raw->arrivalsFile})) {
            std::fprintf(stderr, "bench_fanout: a client process did not start\n");
            return false;
        }
        processes.push_back(std::move(process));
    }

    // A process that has already exited counts as settled too, otherwise one that died early would
    // hold the run for the full 90 seconds.
    const bool allSettled = bench::waitFor(
        [&] {
            return std::all_of(processes.begin(), processes.end(), [](const auto& p) {
                return p->output.contains("ready") || !p->child.isRunning();
            });
        },
        90000);
    int connected = 0;
    for (const auto& p : processes) {
        // "ready" followed by a number means only that many connected; a bare "ready" means the
        // process's full count. A process that printed neither adds 0.
        static const QRegularExpression partly(QStringLiteral(R"(ready (\d+))"));
        const QRegularExpressionMatch match = partly.match(QString::fromUtf8(p->output));
        connected += match.hasMatch() ? match.captured(1).toInt()
                                      : (p->output.contains("ready") ? p->count : 0);
    }
    if (!allSettled)
        std::fprintf(stderr, "bench_fanout: not every client settled in time\n");

    bench::runFor(1000); // settle
    // Wall-clock time, because it is compared with the samples' own time stamps, which are in ms
    // since the epoch.
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    const bench::ProcessUsage before = bench::processUsage(agent.pid());
    std::vector<bench::ProcessUsage> clientsBefore;
    for (const auto& p : processes)
        clientsBefore.push_back(bench::processUsage(p->child.pid()));
    bench::runFor(windowMs);
    const qint64 endMs = QDateTime::currentMSecsSinceEpoch();
    const bench::ProcessUsage after = bench::processUsage(agent.pid());
    // The largest CPU time any one client process used in the window. Divided by the seconds
    // further down, it shows whether the readers themselves were the limit.
    double busiestClientProcess = 0;
    for (size_t i = 0; i < processes.size(); ++i) {
        const bench::ProcessUsage now = bench::processUsage(processes[i]->child.pid());
        busiestClientProcess =
            std::max(busiestClientProcess, now.cpuSeconds - clientsBefore[i].cpuSeconds);
    }

    // Asked to stop first and given up to 30 seconds to exit by themselves; the arrival files are
    // read only after that.
    for (const auto& p : processes)
        p->child.process().write("stop\n");
    bench::waitFor(
        [&] {
            return std::all_of(processes.begin(), processes.end(),
                               [](const auto& p) { return !p->child.isRunning(); });
        },
        30000);
    for (const auto& p : processes)
        p->child.stop();
    agent.stop();

    // The samples of the window: those stamped inside it, by what anyone received.
    qint64 firstSeq = -1, lastSeq = -1;
    qsizetype messageBytes = 0;
    // One set of sample numbers per client, indexed across all processes.
    std::vector<std::set<qint64>> seen(static_cast<size_t>(clients));
    struct Line
    {
        int client;
        qint64 seq, stampMs, arrivalMs;
    };
    std::vector<Line> lines;
    // Clients are numbered from 0 within each process. With 50 per process, client 3 of the second
    // process becomes 50 + 3 = 53.
    int clientBase = 0;
    for (const auto& p : processes) {
        const QList<QByteArray> rows = readWholeFile(p->arrivalsFile).split('\n');
        for (const QByteArray& row : rows) {
            const QList<QByteArray> f = row.split(' ');
            // Skips rows without exactly four fields, such as the empty one after a final newline.
            if (f.size() != 4)
                continue;
            const Line line{clientBase + f[0].toInt(), f[1].toLongLong(), f[2].toLongLong(),
                            f[3].toLongLong()};
            lines.push_back(line);
            // Only the range of sample numbers is fixed here. With a 15 s window, stamps from its
            // first 14.5 s count, about 145 samples at 100 ms.
            if (line.stampMs >= startMs && line.stampMs <= endMs - kTailMs) {
                firstSeq = firstSeq < 0 ? line.seq : std::min(firstSeq, line.seq);
                lastSeq = std::max(lastSeq, line.seq);
            }
        }
        // All the text after "bytes " is converted, so the number must be the last thing the
        // process prints.
        const qsizetype at = p->output.indexOf("bytes ");
        if (at >= 0)
            messageBytes =
                std::max<qsizetype>(messageBytes, p->output.mid(at + 6).trimmed().toLongLong());
        clientBase += p->count;
    }
    if (firstSeq < 0) {
        std::fprintf(stderr, "bench_fanout: no sample arrived in the window\n");
        return false;
    }

    std::vector<double> delays;
    // A second pass, since the first and last sample numbers are known only once every process's
    // rows have been read.
    for (const Line& line : lines) {
        if (line.seq < firstSeq || line.seq > lastSeq)
            continue;
        // Only the first copy of a sample counts, so a duplicate raises neither the client's share
        // nor the number of delays.
        if (seen[size_t(line.client)].insert(line.seq).second)
            delays.push_back(double(line.arrivalMs - line.stampMs));
    }
    // Both ends count: samples 40 to 184 make 145. A number in between that no client received
    // still counts as missed.
    const double expected = double(lastSeq - firstSeq + 1);
    // The worst client decides: 144 of 145 samples gives 99.3 %, and a client that never received
    // any gives 0.
    double minShare = 1.0;
    for (const std::set<qint64>& got : seen)
        minShare = std::min(minShare, double(got.size()) / expected);

    std::vector<double> collected, sent;
    const std::map<qint64, Tick> ticks = ticksFromLog(logFile);
    for (qint64 seq = firstSeq; seq <= lastSeq; ++seq) {
        // Ticks without a matching log line are left out of the means and percentiles, not counted
        // as 0.
        const auto tick = ticks.find(seq);
        if (tick == ticks.end())
            continue;
        collected.push_back(tick->second.collectedMs);
        sent.push_back(tick->second.sentMs);
    }

    // The measured length of the window, not the requested one, so a wait that overran doesn't
    // inflate the per-second figures.
    const double seconds = double(endMs - startMs) / 1000.0;
    figures.add(tag + "clients_connected", connected, "count", QString::number(clients));
    figures.add(tag + "samples_in_window", expected, "count", {},
                QStringLiteral("at -i %1 over %2 s").arg(kIntervalMs).arg(seconds, 0, 'f', 1));
    figures.add(tag + "message_bytes", double(messageBytes), "bytes", {}, "one sample message");
    figures.add(tag + "min_share_received", 100.0 * minShare, "%", "100", "least any client got");
    figures.add(tag + "delay_p50_ms", percentile(delays, 0.50), "ms", {},
                "time stamp to arrival, all clients");
    // The targets for delay and memory apply only from 1000 clients up; smaller counts are
    // reported without one.
    figures.add(tag + "delay_p99_ms", percentile(delays, 0.99), "ms",
                clients >= 1000 ? QStringLiteral("<= 25") : QString());
    figures.add(tag + "delay_max_ms", percentile(delays, 1.0), "ms");
    figures.add(tag + "collect_mean_ms", mean(collected), "ms", {},
                "agent's \"collected in\", whole ms");
    figures.add(tag + "collect_max_ms", percentile(collected, 1.0), "ms");
    figures.add(tag + "send_mean_ms", mean(sent), "ms", {},
                "agent's \"sent in\": build, encode, hand to all");
    figures.add(tag + "send_p99_ms", percentile(sent, 0.99), "ms");
    figures.add(tag + "agent_cpu_per_s", (after.cpuSeconds - before.cpuSeconds) / seconds, "s/s",
                {}, "utime+stime per second of run");
    figures.add(tag + "agent_exec_per_s", (after.execSeconds - before.execSeconds) / seconds, "s/s",
                {}, "time on a CPU (schedstat) per second");
    figures.add(tag + "agent_rss_mib", after.rssKiB / 1024.0, "MiB",
                clients >= 1000 ? QStringLiteral("<= 30") : QString(), "VmRSS at the end");
    figures.add(tag + "agent_hwm_mib", after.hwmKiB / 1024.0, "MiB", {}, "VmHWM");
    figures.add(tag + "busiest_client_process_cpu_per_s", busiestClientProcess / seconds, "s/s", {},
                QStringLiteral("of %1 reader processes").arg(processes.size()));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    bench::takeAgentArgument(args);
    int windowMs = 15000;
    // Options come in pairs ahead of the counts, and the first argument that doesn't fit ends the
    // loop. Values are clamped: --seconds 300 runs for 120.
    while (args.size() >= 2 && args.at(0).startsWith(QLatin1String("--"))) {
        if (args.at(0) == QLatin1String("--seconds"))
            windowMs = qBound(1, args.at(1).toInt(), 120) * 1000;
        else if (args.at(0) == QLatin1String("--per-process"))
            clientsPerProcess = qBound(1, args.at(1).toInt(), 1000);
        else
            break;
        args = args.mid(2);
    }
    QList<int> counts;
    for (const QString& arg : args)
        counts.append(qBound(1, arg.toInt(), 5000));
    if (counts.isEmpty())
        counts = {1, 100, 1000};

    // Done before any process is started, because children inherit the limit.
    raiseOwnOpenFileLimit();
    BenchFigures figures(QStringLiteral("fanout"));
    bool ok = true;
    // runOne stands on the left of &&, so the remaining counts still run after one has failed.
    for (int clients : counts)
        ok = runOne(clients, windowMs, figures) && ok;
    figures.print();
    return ok ? 0 : 1;
}
