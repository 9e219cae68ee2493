#pragma once

#include "metrics/prometheus.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

class QCommandLineParser;

namespace app {

// The options' defaults, written here only: RunOptions starts with them and
// the help text names them. The interval's least value beside them.
constexpr quint16 kDefaultPort = 50557;
constexpr qint32 kDefaultIntervalMs = 1000;
constexpr qint32 kMinIntervalMs = 100;
constexpr qint32 kDefaultCount = 0; // run forever
// How many of the busiest processes are listed, and how deep control groups
// are: a systemd host's services, a podman host's containers, a Kubernetes
// node's pods, without one series for each of its containers.
constexpr qint32 kDefaultTopProcesses = 10;
constexpr qint32 kDefaultGroupsDepth = 3;
// Stream clients from one address: room for many dashboards of one office
// behind one address, yet not all of the agent's.
constexpr qint32 kDefaultMaxClientsPerAddress = 64;

} // namespace app

// The validated settings of one run.
struct RunOptions
{
    bool console = false;
    bool json = false;
    bool webSocket = true;
    bool verbose = false;
    quint16 port = app::kDefaultPort;
    QHostAddress bindAddress = QHostAddress::Any;
    qint32 intervalMs = app::kDefaultIntervalMs;
    qint32 count = app::kDefaultCount;
    QString logFile;
    // WebSocket clients one address may have at once; 0 for no limit.
    qint32 maxClientsPerAddress = app::kDefaultMaxClientsPerAddress;
    // Browser origins allowed to read, normalized; empty allows every one.
    QList<QByteArray> allowedOrigins;
    // What every client must present; empty requires nothing.
    QByteArray token;
    // Where the host's root is mounted when the agent runs in a container;
    // empty: the agent's own system is the host.
    QString hostRoot;
    qint32 topProcesses = app::kDefaultTopProcesses;
    qint32 groupsDepth = app::kDefaultGroupsDepth;
    metrics::prometheus::MetricNames metricNames = metrics::prometheus::MetricNames::Vistrel;
};

namespace app {

// The settings read from a parsed command line, or the text of the first
// error found; error is empty on success.
struct OptionsResult
{
    RunOptions options;
    QString error;
};

// Adds the description, --help, --version and the sixteen options.
void setupOptions(QCommandLineParser& parser);

// Refuses any positional argument, then converts and checks the values in a
// fixed order (port, interval, count, clients per address, bind address,
// combination, host root, origins, token file, top processes, groups depth,
// metric names)
// and stops at the first error.
OptionsResult readOptions(const QCommandLineParser& parser);

// The settings of the application's command line. --help and --version print
// and exit with status 0; any error is written to standard error as
// "vistrel: <error>" and exits with status 1.
RunOptions parseOptions(const QStringList& arguments);

} // namespace app
