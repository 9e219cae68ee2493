#include "agentprocess.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

AgentProcess::AgentProcess()
{
    process.setProgram(QStringLiteral(VISTREL_BINARY));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
}

AgentProcess::~AgentProcess()
{
    kill();
}

void AgentProcess::keepStandardOutput()
{
    process.setStandardOutputFile(QString());
}

bool AgentProcess::start(const QStringList& arguments)
{
    paused = false;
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
    return QTest::qWaitFor([&] { return !isRunning() || log().contains("Broadcasting on ws://"); },
                           15000) &&
           isRunning();
}

bool AgentProcess::startService(quint16 port, const QStringList& extra)
{
    if (!logDir)
        logDir = std::make_unique<QTemporaryDir>();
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
    fileLimit = limit;
    setChildModifier();
}

void AgentProcess::setChildSetup(void (*setup)())
{
    childSetup = setup;
    setChildModifier();
}

void AgentProcess::setChildModifier()
{
    process.setChildProcessModifier([limit = fileLimit, setup = childSetup] {
        if (limit > 0) {
            const rlimit lowered{rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_NOFILE, &lowered);
        }
        if (setup)
            setup();
    });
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
    run.finished = !agent.isRunning();
    agent.kill();
    run.status = normalExit ? agent.exitCode() : -1;
    run.out = agent.standardOutput();
    run.err = agent.standardError();
    return run;
}

namespace {

QByteArray procFile(qint64 pid, const char* name)
{
    if (pid <= 0)
        return QByteArray();
    return readWholeFile(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
}

} // namespace

qint64 AgentProcess::residentBytes() const
{
    static const QRegularExpression line(QStringLiteral(R"(^VmRSS:\s+(\d+) kB$)"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match =
        line.match(QString::fromLatin1(procFile(pid(), "status")));
    return match.hasMatch() ? match.captured(1).toLongLong() * 1024 : -1;
}

qint64 AgentProcess::openFileLimit() const
{
    static const QRegularExpression line(QStringLiteral(R"(^Max open files\s+(\d+|unlimited)\s)"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match =
        line.match(QString::fromLatin1(procFile(pid(), "limits")));
    if (!match.hasMatch())
        return -1;
    return match.captured(1) == QLatin1String("unlimited") ? std::numeric_limits<qint64>::max()
                                                           : match.captured(1).toLongLong();
}

int AgentProcess::openDescriptors() const
{
    if (pid() <= 0)
        return -1;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid()));
    if (!fds.exists())
        return -1;
    return static_cast<int>(
        fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

double AgentProcess::cpuSeconds() const
{
    // The command name may hold blanks and parentheses: count fields from
    // the last ")". utime and stime are the 14th and 15th fields.
    const QByteArray stat = procFile(pid(), "stat");
    const qsizetype end = stat.lastIndexOf(')');
    if (end < 0)
        return -1;
    const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(fields.at(11).toLongLong() + fields.at(12).toLongLong());
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 countLogged(const QByteArray& log, const QByteArray& line, const QByteArray& summed)
{
    const QRegularExpression summary(
        QStringLiteral(R"(INFO: (\d+) more %1 in the last \d+ s$)")
            .arg(QRegularExpression::escape(QString::fromUtf8(summed))),
        QRegularExpression::MultilineOption);
    qint64 count = log.count(line);
    QRegularExpressionMatchIterator it = summary.globalMatch(QString::fromUtf8(log));
    while (it.hasNext())
        count += it.next().captured(1).toLongLong();
    return count;
}

bool raiseOwnOpenFileLimit(quint64 wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= wanted)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        return false;
    limit.rlim_cur = rlim_t(wanted);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}
