/*
 * Starts the agent and other programs as children of a benchmark, reads their cost from /proc and
 * lets time pass without holding up Qt's events. Both waits spin a nested event loop, so the
 * caller's sockets and timers go on working meanwhile. The path of the agent is one value shared
 * by the whole process, so an --agent argument must be taken before startAgent() for it to count.
 */
#include "benchprocess.h"
#include "freeport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace bench {

ProcessUsage processUsage(qint64 pid)
{
    ProcessUsage usage;
    const double cpuSeconds = processCpuSeconds(pid);
    const qint64 rssKiB = processStatusKiB(pid, "VmRSS");
    // A negative figure means the read failed: valid stays false, and the zeros must not be taken
    // for a measurement.
    if (cpuSeconds < 0 || rssKiB < 0)
        return usage;
    usage.cpuSeconds = cpuSeconds;
    // The first field is in nanoseconds: 2500000000 becomes 2.5 s.
    usage.execSeconds = readWholeFile(QStringLiteral("/proc/%1/schedstat").arg(pid))
                            .split(' ')
                            .value(0)
                            .toDouble() /
                        1e9;
    usage.rssKiB = rssKiB;
    usage.hwmKiB = qMax<qint64>(processStatusKiB(pid, "VmHWM"), 0);
    usage.valid = true;
    return usage;
}

double threadsExecSeconds(qint64 pid)
{
    // A thread that has ended has no entry here, so its time drops out and a later sum can be
    // smaller.
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    double total = 0;
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        total += readWholeFile(tasks.filePath(task + QStringLiteral("/schedstat")))
                     .split(' ')
                     .value(0)
                     .toDouble() /
                 1e9;
    return total;
}

Child::Child()
{
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs in the child between fork and exec, so it must stay with bare system calls; the setting
    // outlasts the exec.
    child.setChildProcessModifier([] {
        // Gone with the benchmark, whatever becomes of it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
}

Child::~Child()
{
    stop(1000);
}

void Child::setStandardOutputFile(const QString& path)
{
    child.setStandardOutputFile(path);
}

bool Child::start(const QString& program, const QStringList& arguments)
{
    child.start(program, arguments);
    return child.waitForStarted(10000);
}

bool Child::isRunning() const
{
    return child.state() == QProcess::Running;
}

qint64 Child::pid() const
{
    return child.processId();
}

void Child::stop(int graceMs)
{
    if (child.state() == QProcess::NotRunning)
        return;
    child.terminate();
    if (!child.waitForFinished(graceMs)) {
        child.kill();
        child.waitForFinished(10000);
    }
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QEventLoop loop;
        // Wakes the loop after 5 ms even if no other event comes, so that done() is asked again.
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void runFor(int ms)
{
    QEventLoop loop;
    // A coarse timer may be off by 5 %, which is 3 s in a window of 60000 ms.
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

namespace {

QString& agentPath()
{
    static QString path = QStringLiteral(VISTREL_AGENT);
    return path;
}

} // namespace

QString agentProgram()
{
    return agentPath();
}

void setAgentProgram(const QString& path)
{
    agentPath() = path;
}

void takeAgentArgument(QStringList& arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--agent"));
    // An --agent with no path after it stays in the list.
    if (at >= 0 && at + 1 < arguments.size()) {
        setAgentProgram(arguments.at(at + 1));
        arguments.remove(at, 2);
    }
}

bool listCollectionFiles(const QString& lister, const QString& listFile)
{
    Child child;
    return child.start(lister, {QStringLiteral("--list-files"), listFile}) &&
           child.process().waitForFinished(60000) && child.process().exitCode() == 0;
}

bool startAgent(AgentProcess& agent, const QString& logFile, const QStringList& extra,
                quint16& port)
{
    agent.setProgram(agentProgram());
    for (int attempt = 0; attempt < 3; ++attempt) {
        // An old log could already hold the line that says the agent is listening.
        QFile::remove(logFile);
        port = freePort();
        if (agent.startService(port, logFile, extra))
            return true;
        agent.stop();
    }
    return false;
}

} // namespace bench
