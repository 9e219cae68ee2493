/*
 * Runs the agent binary as a child process and reads back its log, output and resource use. The
 * setters only store settings; start() hands them to the child, so they have to be called before
 * it. A service start also waits until the log reports listening, and log() and pageUrl() then
 * refer to that start. runAgent() wraps one bounded run, from start to collected output.
 */
#include "agentprocess.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#if __has_include(<sys/prctl.h>)
#include <sys/prctl.h>
#endif

AgentProcess::AgentProcess()
{
    process.setProgram(QStringLiteral(VISTREL_BINARY));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
}

// The child has to be gone before the members are destroyed, because logDir then removes the
// directory the agent may still be logging to.
AgentProcess::~AgentProcess()
{
    kill();
}

void AgentProcess::keepStandardOutput()
{
    process.setStandardOutputFile(QString());
}

void AgentProcess::setProgram(const QString& path)
{
    process.setProgram(path);
}

bool AgentProcess::start(const QStringList& arguments)
{
    paused = false;
    // The modifier runs in the child between fork and exec. It holds copies of the limit and the
    // setup, so a later setter call changes nothing until the next start.
    process.setChildProcessModifier([limit = childFileLimit, setup = childSetup] {
#ifdef PR_SET_PDEATHSIG
        // Gone with the test or benchmark, whatever becomes of it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
        // Soft and hard limit are lowered together, so an unprivileged agent cannot raise its own
        // limit again.
        if (limit) {
            const rlimit lowered{rlim_t(*limit), rlim_t(*limit)};
            ::setrlimit(RLIMIT_NOFILE, &lowered);
        }
        if (setup)
            setup();
    });
    process.setArguments(arguments);
    process.start();
    return process.waitForStarted(10000);
}

bool AgentProcess::startService(quint16 port, const QString& logFile, const QStringList& extra)
{
    servicePort = port;
    this->logFile = logFile;
    const QStringList arguments =
        QStringList{QStringLiteral("-b"),  QStringLiteral("127.0.0.1"),  QStringLiteral("-p"),
                    QString::number(port), QStringLiteral("--log-file"), logFile} +
        extra;
    if (!start(arguments))
        return false;
    // The wait ends on the listening line or on an early exit, so a failed start does not use up
    // the 15 seconds; the final isRunning() tells the two apart.
    return QTest::qWaitFor([&] { return !isRunning() || log().contains("Broadcasting on ws://"); },
                           15000) &&
           isRunning();
}

bool AgentProcess::startService(quint16 port, const QStringList& extra)
{
    if (!logDir)
        logDir = std::make_unique<QTemporaryDir>();
    // Each start gets a new name, agent-1.log, then agent-2.log, so the listening line of an
    // earlier run cannot satisfy the wait.
    return startService(port, logDir->filePath(QStringLiteral("agent-%1.log").arg(++ownLogs)),
                        extra);
}

QByteArray AgentProcess::log() const
{
    return readWholeFile(logFile);
}

QString AgentProcess::pageUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(servicePort);
}

void AgentProcess::setOpenFileLimit(quint64 limit)
{
    childFileLimit = limit;
}

void AgentProcess::setChildSetup(void (*setup)())
{
    childSetup = setup;
}

bool AgentProcess::isRunning() const
{
    return process.state() == QProcess::Running;
}

qint64 AgentProcess::pid() const
{
    return process.processId();
}

bool AgentProcess::pause(bool stopped)
{
    if (!isRunning())
        return false;
    paused = stopped;
    return ::kill(static_cast<pid_t>(pid()), stopped ? SIGSTOP : SIGCONT) == 0;
}

QByteArray AgentProcess::stop()
{
    if (process.state() != QProcess::NotRunning) {
        // SIGTERM stays pending while a process is stopped, so it is continued first; otherwise
        // the 10 seconds would pass and it would be killed.
        if (paused)
            pause(false);
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    return standardError();
}

void AgentProcess::kill()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(10000);
    }
}

bool AgentProcess::waitForExit(int timeoutMs)
{
    // Waiting on the event loop keeps in-process clients served meanwhile.
    if (!QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; }, timeoutMs))
        return false;
    return process.exitStatus() == QProcess::NormalExit;
}

int AgentProcess::exitCode() const
{
    return process.exitCode();
}

QByteArray AgentProcess::standardOutput()
{
    return process.readAllStandardOutput();
}

QByteArray AgentProcess::standardError()
{
    return process.readAllStandardError();
}

AgentRun runAgent(const QStringList& arguments, int timeoutMs)
{
    AgentProcess agent;
    agent.keepStandardOutput();
    AgentRun run;
    if (!agent.start(arguments))
        return run;
    const bool normalExit = agent.waitForExit(timeoutMs);
    // Read before kill(), after which a run that timed out would look like one that had finished.
    run.finished = !agent.isRunning();
    agent.kill();
    run.status = normalExit ? agent.exitCode() : -1;
    run.out = agent.standardOutput();
    run.err = agent.standardError();
    return run;
}

qint64 AgentProcess::residentBytes() const
{
    const qint64 kib = processStatusKiB(pid(), "VmRSS");
    return kib < 0 ? -1 : kib * 1024;
}

qint64 AgentProcess::openFileLimit() const
{
    return processOpenFileLimit(pid());
}

int AgentProcess::openDescriptors() const
{
    return processOpenDescriptors(pid());
}

double AgentProcess::cpuSeconds() const
{
    return processCpuSeconds(pid());
}

qint64 countLogged(const QByteArray& log, const QByteArray& line, const QByteArray& summed)
{
    const QRegularExpression summary(
        QStringLiteral(R"(INFO: (\d+) more %1 in the last \d+ s$)")
            .arg(QRegularExpression::escape(QString::fromUtf8(summed))),
        QRegularExpression::MultilineOption);
    // Three "Client connected:" lines and one "INFO: 12 more clients connected in the last 5 s"
    // give 3 + 12 = 15.
    qint64 count = log.count(line);
    QRegularExpressionMatchIterator it = summary.globalMatch(QString::fromUtf8(log));
    while (it.hasNext())
        count += it.next().captured(1).toLongLong();
    return count;
}
