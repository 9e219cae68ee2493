/*
 * Starts and stops the processes a benchmark measures, waits for them, and reads their cost from
 * /proc. CPU times are cumulative, so a caller takes one reading before and one after its window
 * and subtracts. Waits spin a Qt event loop, which lets the caller's sockets and signals work
 * meanwhile and requires a QCoreApplication. The agent's path is one shared setting, to be changed
 * before startAgent(), which ties the pieces together: free port, child process, and a wait on the
 * log file.
 */
#include "benchprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTimer>

#include <csignal>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace bench {

namespace {

// The newline and colon around the key make it match a whole field name at the start of a line.
// From "VmRSS:   12345 kB" it returns 12345; a missing field gives 0.
qint64 statusKiB(const QByteArray& status, const QByteArray& key)
{
    const qsizetype at = status.indexOf("\n" + key + ":");
    if (at < 0)
        return 0;
    const qsizetype start = at + key.size() + 2;
    const qsizetype end = status.indexOf('\n', start);
    return status.mid(start, end - start).trimmed().split(' ').value(0).toLongLong();
}

} // namespace

// valid stays false unless stat and status could both be read and parsed, so callers must check it
// before using the numbers. execSeconds covers the main thread only; threadsExecSeconds() adds up
// all of them.
ProcessUsage processUsage(qint64 pid)
{
    ProcessUsage usage;
    if (pid <= 0)
        return usage;
    const QString dir = QStringLiteral("/proc/%1/").arg(pid);
    const QByteArray stat = readWholeFile(dir + QStringLiteral("stat"));
    const QByteArray status = readWholeFile(dir + QStringLiteral("status"));
    const QByteArray schedstat = readWholeFile(dir + QStringLiteral("schedstat"));
    // The command name may hold blanks and parentheses; fields count from the last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || status.isEmpty())
        return usage;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // After the name: state is field 3 of the line, utime 14 and stime 15.
    if (fields.size() < 13)
        return usage;
    const double ticksPerSecond = double(::sysconf(_SC_CLK_TCK));
    // fields starts at field 3 of the line, so utime, field 14, is at index 14 - 3 = 11. At 100
    // ticks per second, 250 ticks make 2.5 seconds.
    usage.cpuSeconds = (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticksPerSecond;
    usage.execSeconds = schedstat.split(' ').value(0).toDouble() / 1e9;
    usage.rssKiB = statusKiB(status, "VmRSS");
    usage.hwmKiB = statusKiB(status, "VmHWM");
    usage.valid = true;
    return usage;
}

// Sums the threads that exist at the moment of reading; one that has ended no longer contributes.
// An unknown pid gives 0.
double threadsExecSeconds(qint64 pid)
{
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

int openDescriptors(qint64 pid)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    if (pid <= 0 || !fds.exists())
        return -1;
    // Descriptors appear as symbolic links, and those of sockets and pipes point to no real path.
    // QDir::System keeps such links in the count.
    return int(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

Child::Child()
{
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs in the child between fork and exec; the death signal set here stays in force across the
    // exec.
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

// True means the program was launched, not that it is ready to serve.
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
    // Asks politely first and kills only after graceMs. The second wait lets QProcess collect the
    // killed process.
    if (!child.waitForFinished(graceMs)) {
        child.kill();
        child.waitForFinished(10000);
    }
}

// Checks done about every 5 ms, and once more after the deadline, so a condition met during the
// last pause still counts.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void runFor(int ms)
{
    QEventLoop loop;
    // A coarse timer may be off by 5 percent, which would be 3 seconds in a one-minute window.
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The port is free again once probe is destroyed, so another process can take it before the caller
// does; startAgent() retries for that reason.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

quint64 raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    // Read back after the attempt, so the result is the limit in force even if raising it failed.
    return quint64(limit.rlim_cur);
}

QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
    // A trailing --agent without a path is left in the list and changes nothing.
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

bool startAgent(Child& agent, const QString& logFile, const QStringList& extra, quint16& port)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A log left by an earlier attempt could already hold the line waited for below.
        QFile::remove(logFile);
        port = freeLoopbackPort();
        const QStringList arguments =
            QStringList{QStringLiteral("-b"),  QStringLiteral("127.0.0.1"),  QStringLiteral("-p"),
                        QString::number(port), QStringLiteral("--log-file"), logFile} +
            extra;
        agent.process().setStandardOutputFile(QProcess::nullDevice());
        if (!agent.start(agentProgram(), arguments))
            return false;
        // The wait also ends when the agent exits, for instance because its port was taken, so the
        // next attempt need not sit out the 15 seconds. That is why isRunning() is checked again
        // afterwards.
        const bool listening = waitFor(
            [&] {
                return !agent.isRunning() ||
                       readWholeFile(logFile).contains("Broadcasting on ws://");
            },
            15000);
        if (listening && agent.isRunning())
            return true;
        agent.stop();
    }
    return false;
}

} // namespace bench
