// What the agent costs as a service: the real binary at -i 1000 with one
// reading client, over one minute, next to a plain loop that reads the same
// /proc and /sys files at the same rate, side by side in the same minute;
// and beside them a second agent that lists no groups and no processes
// (--groups-depth 0 --top-processes 0), for what those lists cost.
//
//   bench_service [--agent PATH]
#include "benchfigures.h"
#include "benchprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QWebSocket>

#include <cstdio>

namespace {

constexpr int kWindowMs = 60000;
constexpr int kIntervalMs = 1000;

int fail(const char* why)
{
    std::fprintf(stderr, "bench_service: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    bench::takeAgentArgument(args);
    QTemporaryDir dir;
    if (!dir.isValid())
        return fail("no temporary directory");
    const QString fileList = dir.filePath(QStringLiteral("files.txt"));
    const QString logFile = dir.filePath(QStringLiteral("agent.log"));

    // The files one collection opens, as recorded by the collector benchmark.
    if (!bench::listCollectionFiles(QStringLiteral(BENCH_LINUXCOLLECTOR), fileList))
        return fail("could not list the files a collection opens");

    // An agent and its one reading client, in the steady state: the greeting
    // and one sample received.
    struct Watched
    {
        AgentProcess agent;
        QWebSocket client;
        int received = 0;
    };
    const auto watch = [&](Watched& w, const QString& log, const QStringList& extra) {
        quint16 port = 0;
        if (!bench::startAgent(
                w.agent, log,
                QStringList{QStringLiteral("-i"), QString::number(kIntervalMs)} + extra, port))
            return false;
        QObject::connect(&w.client, &QWebSocket::textMessageReceived,
                         [&w](const QString&) { ++w.received; });
        w.client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        return bench::waitFor([&w] { return w.received >= 2; }, 10000);
    };
    Watched main;
    Watched bare;
    if (!watch(main, logFile, {}) ||
        !watch(bare, dir.filePath(QStringLiteral("bare.log")),
               {QStringLiteral("--groups-depth"), QStringLiteral("0"),
                QStringLiteral("--top-processes"), QStringLiteral("0")}))
        return fail("an agent did not start, or its client got no samples");
    AgentProcess& agent = main.agent;
    int& received = main.received;
    QWebSocket& client = main.client;

    // The loop's time limit is only a bound: it is stopped when the window ends.
    bench::Child loop;
    if (!loop.start(QStringLiteral(BENCH_READLOOP), {fileList, QString::number(kIntervalMs),
                                                     QString::number(kWindowMs / 1000 + 30)}))
        return fail("the read loop did not start");

    const bench::ProcessUsage agentBefore = bench::processUsage(agent.pid());
    const bench::ProcessUsage bareBefore = bench::processUsage(bare.agent.pid());
    const bench::ProcessUsage loopBefore = bench::processUsage(loop.pid());
    const int receivedBefore = received;
    bench::runFor(kWindowMs);
    const bench::ProcessUsage agentAfter = bench::processUsage(agent.pid());
    const bench::ProcessUsage bareAfter = bench::processUsage(bare.agent.pid());
    const bench::ProcessUsage loopAfter = bench::processUsage(loop.pid());
    const int samples = received - receivedBefore;

    client.close();
    bare.client.close();
    loop.stop();
    agent.stop();
    bare.agent.stop();
    if (!agentBefore.valid || !agentAfter.valid || !loopBefore.valid || !loopAfter.valid ||
        !bareBefore.valid || !bareAfter.valid)
        return fail("could not read /proc of the agent or the loop");

    const double agentCpu = agentAfter.cpuSeconds - agentBefore.cpuSeconds;
    const double loopCpu = loopAfter.cpuSeconds - loopBefore.cpuSeconds;
    const double agentExec = agentAfter.execSeconds - agentBefore.execSeconds;
    const double loopExec = loopAfter.execSeconds - loopBefore.execSeconds;
    const double bareExec = bareAfter.execSeconds - bareBefore.execSeconds;

    BenchFigures figures(QStringLiteral("service"));
    figures.add("window_s", kWindowMs / 1000.0, "s", {}, "agent at -i 1000, one reading client");
    figures.add("samples_received", samples, "count", {}, "by the client in the window");
    figures.add("agent_cpu_s", agentCpu, "s", {}, "utime+stime in the window");
    figures.add("loop_cpu_s", loopCpu, "s", {}, "the plain read loop, same window");
    figures.add("agent_over_loop_cpu", loopCpu > 0 ? agentCpu / loopCpu : qQNaN(), "x", "<= 2",
                "utime+stime, 10 ms ticks");
    figures.add("agent_exec_s", agentExec, "s", {}, "time on a CPU (schedstat), in the window");
    figures.add("loop_exec_s", loopExec, "s", {}, "the same for the loop");
    figures.add("agent_over_loop_exec", loopExec > 0 ? agentExec / loopExec : qQNaN(), "x", "<= 2",
                "schedstat, to the nanosecond");
    figures.add("bare_exec_s", bareExec, "s", {},
                "the agent with --groups-depth 0 --top-processes 0, same window");
    figures.add("lists_over_bare_exec", bareExec > 0 ? agentExec / bareExec : qQNaN(), "x",
                "<= 1.25", "what the groups and the busiest processes add");
    figures.add("agent_rss_mib", agentAfter.rssKiB / 1024.0, "MiB", "<= 15", "VmRSS at the end");
    figures.add("agent_hwm_mib", agentAfter.hwmKiB / 1024.0, "MiB", {}, "VmHWM");
    figures.add("loop_rss_mib", loopAfter.rssKiB / 1024.0, "MiB", {}, "VmRSS at the end");
    figures.add("loop_hwm_mib", loopAfter.hwmKiB / 1024.0, "MiB", {}, "VmHWM");
    figures.print();
    return 0;
}
