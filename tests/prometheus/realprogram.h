#pragma once

#include "agentprocess.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

// A program started for one test and always ended with it: asked to stop,
// then killed if it does not within a few seconds.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const QString& program, const QStringList& arguments);
    bool isRunning() const { return process.state() == QProcess::Running; }
    // Ends it (terminate, then kill) and returns what it wrote to stderr.
    QByteArray stop();

private:
    QProcess process;
};

// The built agent in console JSON mode on a loopback port, keeping every
// sample it prints by its number.
class JsonAgent
{
public:
    bool start(quint16 port, int intervalMs, const QStringList& extra = {});
    // Reads what the agent has printed so far.
    void readOutput();
    // Reads until the sample numbered seq has been printed, for at most 10 s.
    bool waitForSample(quint64 seq);
    bool isRunning() const { return agent.isRunning(); }
    QByteArray stop() { return agent.stop(); }
    qint64 processId() const { return agent.pid(); }

    QJsonObject hello;
    QMap<quint64, QJsonObject> samples;

private:
    AgentProcess agent;
    QByteArray partial;
};

// The body of a GET on loopback, or nothing when it fails or takes longer
// than the time given.
std::optional<QByteArray> httpGet(const QString& url, int timeoutMs = 5000);

// The path of a program installed by scripts/setup, or empty.
QString findProgram(const QString& name);

// A real Prometheus server on a loopback port of its own, with a data
// directory that goes with it, scraping the targets given every interval.
class PrometheusServer
{
public:
    // The name of the job that scrapes `targets` (vistrel unless told);
    // takes effect at the next start.
    void setJobName(const QString& name) { jobName = name; }
    // `extraJobs` is YAML for more entries of scrape_configs, if any; `{self}`
    // in it stands for the server's own address.
    bool start(const QString& program, const QStringList& targets, const QString& interval,
               const QByteArray& extraJobs = {});
    bool isRunning() const { return process.isRunning(); }
    QByteArray stop() { return process.stop(); }
    quint16 port() const { return listenPort; }

    // One instant query of the HTTP API, now or at a time in seconds since
    // 1970: its result vector (empty on error).
    QJsonArray query(const QString& expression, std::optional<double> at = {}) const;
    // The whole answer of a query, for the status and error it gives.
    QJsonObject answer(const QString& expression, std::optional<double> at = {}) const;

private:
    QTemporaryDir dir;
    ChildProcess process;
    quint16 listenPort = 0;
    QString jobName = QStringLiteral("vistrel");
};
