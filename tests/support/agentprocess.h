#pragma once

#include "processinfo.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// The built agent, started for one test and always ended with it: the
// destructor kills it when it is still running, whatever the test's outcome.
// Every test that runs the agent as a child process starts it through here.
class AgentProcess
{
public:
    AgentProcess();
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    // Keeps what the agent prints for standardOutput(); without it the
    // output is thrown away. Takes effect at the next start.
    void keepStandardOutput();
    // The agent's soft and hard limit on open descriptors; takes effect at
    // the next start.
    void setOpenFileLimit(quint64 limit);
    // Another agent binary than the one built beside the tests (to compare
    // two builds); takes effect at the next start.
    void setProgram(const QString& path);
    // Runs in the agent's process before it starts (a filter of system
    // calls, say); takes effect at the next start.
    void setChildSetup(void (*setup)());

    // Starts the agent with these arguments; standard input closed.
    bool start(const QStringList& arguments);

    // Service mode on a loopback port, logging to logFile, plus extra
    // arguments; true once its log says it is listening.
    bool startService(quint16 port, const QString& logFile, const QStringList& extra = {});
    // The same, logging to a new file in a directory of its own.
    bool startService(quint16 port, const QStringList& extra = {});

    // The last service start's log so far, its port and the page's address.
    QByteArray log() const;
    quint16 port() const { return servicePort; }
    QString pageUrl() const;

    bool isRunning() const;
    qint64 pid() const;

    // Stops or continues the agent's process (SIGSTOP, SIGCONT).
    bool pause(bool stopped);
    // Ends the agent as a service manager would and waits for it to be gone
    // (killed when it does not end in time); returns what it wrote to
    // standard error.
    QByteArray stop();
    // Kills the agent and waits for it to be gone.
    void kill();

    // Waits for the agent to end by itself; true when it exited normally
    // (not by a signal) within the time.
    bool waitForExit(int timeoutMs);
    int exitCode() const;
    QByteArray standardOutput();
    QByteArray standardError();

    // Resident memory, from VmRSS of /proc/<pid>/status; -1 when unknown.
    qint64 residentBytes() const;
    // The soft limit on open descriptors, from /proc/<pid>/limits; -1 when unknown.
    qint64 openFileLimit() const;
    // Descriptors open right now; -1 when unknown.
    int openDescriptors() const;
    // Processor time used so far, user and system, from /proc/<pid>/stat; -1 when unknown.
    double cpuSeconds() const;

private:
    // Hands the limit and the setup to the child as they are now.
    void setChildModifier();

    QProcess process;
    std::optional<quint64> childFileLimit;
    void (*childSetup)() = nullptr;
    std::unique_ptr<QTemporaryDir> logDir;
    QString logFile;
    quint16 servicePort = 0;
    int ownLogs = 0;
    bool paused = false;
};

// What a run of the agent to its end gave: its exit code (-1 when it did not
// exit normally), its output, and whether it ended within the time.
struct AgentRun
{
    int status = -1;
    QByteArray out;
    QByteArray err;
    bool finished = false;
};

// Runs the built agent to its end (bounded, killed after the time), with
// standard input closed.
AgentRun runAgent(const QStringList& arguments, int timeoutMs = 30000);

// How many clients the log tells of, one line each or summed up in a crowd:
// the lines holding `line` ("Client connected:") plus N of every
// "N more `summed` in the last ..." ("clients connected").
qint64 countLogged(const QByteArray& log, const QByteArray& line, const QByteArray& summed);

// Whether the agent under test is built with the sanitizers: its memory then
// says nothing about the agent's own (freed memory stays in quarantine), and
// the sanitizer runtime fails when descriptors run out.
constexpr bool kSanitizedAgent =
#ifdef VISTREL_SANITIZED_AGENT
    true;
#else
    false;
#endif
