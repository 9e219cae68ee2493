#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// The built agent, started for one test and always ended with it: the
// destructor kills it when it is still running, whatever the test's outcome.
class AgentProcess
{
public:
    AgentProcess();
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    // Starts the agent with these arguments; standard input closed, its
    // output kept.
    bool start(const QStringList& arguments);

    // Service mode on a loopback port, logging to logFile, plus extra
    // arguments; true once its log says it is listening.
    bool startService(quint16 port, const QString& logFile, const QStringList& extra = {});

    // The agent's soft and hard limit on open descriptors; takes effect at
    // the next start.
    void setOpenFileLimit(quint64 limit);

    bool isRunning() const;
    qint64 pid() const;

    // Waits for the agent to end by itself; true when it exited normally
    // (not by a signal) within the time.
    bool waitForExit(int timeoutMs);
    int exitCode() const;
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
    QProcess process;
};

QByteArray readWholeFile(const QString& path);

// How many clients the log tells of, one line each or summed up in a crowd:
// the lines holding `line` ("Client connected:") plus N of every
// "N more `summed` in the last ..." ("clients connected").
qint64 countLogged(const QByteArray& log, const QByteArray& line, const QByteArray& summed);

// Raises this process's soft limit on descriptors so that it can hold many
// clients; an agent started from here inherits it. False when the hard
// limit is too low.
bool raiseOwnOpenFileLimit(quint64 wanted);

// Whether the agent under test is built with the sanitizers: its memory then
// says nothing about the agent's own (freed memory stays in quarantine), and
// the sanitizer runtime fails when descriptors run out.
constexpr bool kSanitizedAgent =
#ifdef VISTREL_SANITIZED_AGENT
    true;
#else
    false;
#endif
