#pragma once

#include "agentprocess.h"
#include "processinfo.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// Helpers for benchmarks that run the agent and other programs as child
// processes and read what they cost from /proc.
namespace bench {

// What a process has used so far.
struct ProcessUsage
{
    bool valid = false;
    double cpuSeconds = 0;  // utime + stime of /proc/<pid>/stat
    double execSeconds = 0; // time on a CPU from /proc/<pid>/schedstat, to the nanosecond
    qint64 rssKiB = 0;      // VmRSS
    qint64 hwmKiB = 0;      // VmHWM, the highest VmRSS so far
};

ProcessUsage processUsage(qint64 pid);

// Time on a CPU of every thread of a process, to the nanosecond;
// /proc/<pid>/schedstat counts only the first thread.
double threadsExecSeconds(qint64 pid);

// A child process that never outlives the benchmark: the destructor ends
// it, and the kernel kills it should the benchmark die first. Standard
// input is a pipe the benchmark may write to; standard output is kept
// unless it is sent to a file.
class Child
{
public:
    Child();
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void setStandardOutputFile(const QString& path);
    bool start(const QString& program, const QStringList& arguments);
    bool isRunning() const;
    qint64 pid() const;
    QProcess& process() { return child; }

    // Asks it to end (SIGTERM), then kills it if it is still there after
    // graceMs; waits for it in both cases.
    void stop(int graceMs = 2000);

private:
    QProcess child;
};

// Runs the event loop until done() holds or timeoutMs passes; done()'s last answer.
bool waitFor(const std::function<bool()>& done, int timeoutMs);
// Runs the event loop for ms milliseconds.
void runFor(int ms);

// The agent binary the benchmarks run: the one built beside them, unless
// setAgentProgram() named another (to compare two builds).
QString agentProgram();
void setAgentProgram(const QString& path);

// Takes "--agent PATH" out of arguments, if it is there, for setAgentProgram().
void takeAgentArgument(QStringList& arguments);

// Starts the agent (agentProgram()) in service mode on a free loopback port,
// logging to logFile, with extra arguments; true once its log says it is
// listening. Tries another port when the one picked was taken meanwhile.
bool startAgent(AgentProcess& agent, const QString& logFile, const QStringList& extra,
                quint16& port);

// Has the collector benchmark (`lister`) write the files one collection
// opens to listFile, for a plain read loop to replay; true when it did.
bool listCollectionFiles(const QString& lister, const QString& listFile);

} // namespace bench
