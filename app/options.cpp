/*
 * Turns the command line into the checked settings of one run, or ends the process with a one-line
 * error. setupOptions declares the options with their defaults, and readOptions converts and
 * checks what the parser holds and reports failure through its result, without printing or
 * exiting. parseOptions ties the two together and is the one that exits. The declarations must
 * come before parsing, because the parser refuses options it was not told about and takes the
 * defaults from them.
 */
#include "app/options.h"

#include "app/tokenfile.h"
#include "broadcast/accesspolicy.h"
#include "collect/hostroot.h"
#include "collect/icollector.h"
#include "metrics/visiblenames.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace app {

namespace {

// Both setupOptions and readOptions look these options up by name. A misspelt name would still
// compile and only show at run time as an undefined option with an empty value, so each is spelt
// once here.
const QString kPort = QStringLiteral("port");
const QString kInterval = QStringLiteral("interval");
const QString kCount = QStringLiteral("count");
const QString kMaxClientsPerAddress = QStringLiteral("max-clients-per-address");
const QString kBind = QStringLiteral("bind");
const QString kAllowOrigin = QStringLiteral("allow-origin");
const QString kTokenFile = QStringLiteral("token-file");
const QString kHostRoot = QStringLiteral("host-root");
const QString kTopProcesses = QStringLiteral("top-processes");
const QString kGroupsDepth = QStringLiteral("groups-depth");
const QString kMetricsNames = QStringLiteral("metrics-names");

// A count of zero or more, or the error that names the option.
std::optional<int> readCount(const QCommandLineParser& parser, const QString& name, QString& error)
{
    bool ok = false;
    const QString text = parser.value(name);
    // Base 10 is fixed, so "010" is ten and "0x10" is refused. Empty text and numbers too large
    // for an int clear ok as well.
    const int value = text.toInt(&ok, 10);
    if (!ok || value < 0) {
        error = QStringLiteral("invalid --%1: %2").arg(name, metrics::withVisibleControls(text));
        return std::nullopt;
    }
    return value;
}

// Writes to standard error directly: main installs the log handler only after the options are
// parsed, since they say where the log goes. Callers rely on this not returning and have no code
// for going on after an error.
[[noreturn]] void exitWithError(const QString& error)
{
    std::fprintf(stderr, "vistrel: %s\n", error.toLocal8Bit().constData());
    std::fflush(stderr);
    std::exit(1);
}

} // namespace

void setupOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Samples this host's hardware metrics and broadcasts them as JSON over a "
                       "WebSocket.\nRuns as a service by default (logging to a file); use "
                       "--console to debug in a terminal."));
    // Help takes -h and version takes -v, so no option below can use those letters; verbose has
    // its long form only.
    parser.addHelpOption();
    parser.addVersionOption();
    // The last text of an entry that has four parts is its default. The parser returns it when the
    // option is absent, so readOptions sends defaults through the same checks as typed values.
    // Options without a default read as empty text, which is why bind, host-root and token-file
    // are tested with isSet first.
    parser.addOptions({
        {{QStringLiteral("c"), QStringLiteral("console")},
         QStringLiteral("Run in the foreground, print labelled metrics and log to stderr.")},
        {QStringLiteral("json"),
         QStringLiteral("With --console, print each sample's JSON message instead of labelled "
                        "text.")},
        {QStringLiteral("no-ws"),
         QStringLiteral("Don't open the WebSocket port (console output only).")},
        {{QStringLiteral("p"), kPort},
         QStringLiteral("WebSocket port (default %1).").arg(kDefaultPort),
         QStringLiteral("port"),
         QString::number(kDefaultPort)},
        {{QStringLiteral("b"), kBind},
         QStringLiteral("Address to listen on (default: all interfaces)."),
         QStringLiteral("address")},
        {{QStringLiteral("i"), kInterval},
         QStringLiteral("Milliseconds between samples (default %1, minimum %2).")
             .arg(kDefaultIntervalMs)
             .arg(kMinIntervalMs),
         QStringLiteral("ms"),
         QString::number(kDefaultIntervalMs)},
        {{QStringLiteral("n"), kCount},
         QStringLiteral("Exit after this many ticks of the interval, streamed or not (default: "
                        "run forever)."),
         QStringLiteral("samples"),
         QString::number(kDefaultCount)},
        {kMaxClientsPerAddress,
         QStringLiteral("WebSocket clients one address may have connected at once; 0 for no "
                        "limit (default %1).")
             .arg(kDefaultMaxClientsPerAddress),
         QStringLiteral("clients"), QString::number(kDefaultMaxClientsPerAddress)},
        {QStringLiteral("verbose"), QStringLiteral("Log debug messages too.")},
        {QStringLiteral("log-file"),
         QStringLiteral("Log to this file instead of the platform default."),
         QStringLiteral("path")},
        {kAllowOrigin,
         QStringLiteral("Let browser pages of this origin (scheme://host[:port]) read; repeat for "
                        "more. Pages of other origins are refused; default: any origin."),
         QStringLiteral("origin")},
        {kTokenFile,
         QStringLiteral("Require the token on this file's first line from every client, as "
                        "\"Authorization: Bearer TOKEN\" or ?token=TOKEN. The file must be "
                        "readable by its owner only."),
         QStringLiteral("path")},
        {kHostRoot,
         QStringLiteral("Watch the host whose root directory is mounted here (in a container: "
                        "its / at /host, read-only), not the system the agent runs in. Linux "
                        "only."),
         QStringLiteral("path")},
        {kTopProcesses,
         QStringLiteral("List this many of the processes using most CPU and memory (default "
                        "%1, 0 for none).")
             .arg(kDefaultTopProcesses),
         QStringLiteral("n"), QString::number(kDefaultTopProcesses)},
        {kGroupsDepth,
         QStringLiteral("List control groups (services, containers, pods) this many levels "
                        "deep (default %1, 0 for none). Linux only.")
             .arg(kDefaultGroupsDepth),
         QStringLiteral("levels"), QString::number(kDefaultGroupsDepth)},
        {kMetricsNames,
         QStringLiteral("Names of the /metrics families: vistrel (default), or node for "
                        "node_exporter's names, labels and units."),
         QStringLiteral("naming"), QStringLiteral("vistrel")},
    });
}

// On an error the options in the result are only partly filled, up to the check that failed, so a
// caller must look at error before using them.
OptionsResult readOptions(const QCommandLineParser& parser)
{
    OptionsResult result;
    // Every setting is an option, so a word on its own is a slip, such as an
    // address typed without -b; running anyway would listen where not meant.
    const QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty()) {
        result.error = QStringLiteral("unexpected argument: ") +
                       metrics::withVisibleControls(positional.first());
        return result;
    }

    RunOptions& options = result.options;
    options.console = parser.isSet(QStringLiteral("console"));
    options.json = parser.isSet(QStringLiteral("json"));
    options.webSocket = !parser.isSet(QStringLiteral("no-ws"));
    options.verbose = parser.isSet(QStringLiteral("verbose"));
    // Empty when not given; app::log::install then takes the default log file.
    options.logFile = parser.value(QStringLiteral("log-file"));

    bool ok = false;
    const QString portText = parser.value(kPort);
    const uint port = portText.toUInt(&ok, 10);
    // The range is checked on the wide integer, before the cast to 16 bits: 70000 would otherwise
    // turn into port 4464 (70000 - 65536) unnoticed. Zero is refused too, as listening on it means
    // any free port.
    if (!ok || port < 1 || port > 65535) {
        result.error = QStringLiteral("invalid --port: ") + metrics::withVisibleControls(portText);
        return result;
    }
    options.port = static_cast<quint16>(port);

    const QString intervalText = parser.value(kInterval);
    const int interval = intervalText.toInt(&ok, 10);
    // The minimum itself is accepted: 100 passes, 99 does not.
    if (!ok || interval < kMinIntervalMs) {
        // One pass, so a "%2" typed by the user stays as typed.
        result.error =
            QStringLiteral("invalid --interval: %1 (minimum %2 ms)")
                .arg(metrics::withVisibleControls(intervalText), QString::number(kMinIntervalMs));
        return result;
    }
    options.intervalMs = interval;

    // readCount has already written its message into result.error when it returns nothing, so the
    // bare return below carries the error. A failure that left the error empty would pass for
    // success in parseOptions.
    const std::optional<int> count = readCount(parser, kCount, result.error);
    if (!count)
        return result;
    options.count = *count;

    const QString perAddressText = parser.value(kMaxClientsPerAddress);
    const int perAddress = perAddressText.toInt(&ok, 10);
    if (!ok || perAddress < 0) {
        result.error = QStringLiteral("invalid --max-clients-per-address: ") +
                       metrics::withVisibleControls(perAddressText);
        return result;
    }
    options.maxClientsPerAddress = perAddress;

    if (parser.isSet(kBind)) {
        const QString bindText = parser.value(kBind);
        // Takes a numeric IPv4 or IPv6 address, not a host name: "localhost" is refused. Without
        // the option the address keeps its initial value, any interface.
        if (!options.bindAddress.setAddress(bindText)) {
            result.error =
                QStringLiteral("invalid --bind address: ") + metrics::withVisibleControls(bindText);
            return result;
        }
    }

    if (!options.console && !options.webSocket) {
        result.error = QStringLiteral(
            "--no-ws needs --console, otherwise there's nowhere for the metrics to go");
        return result;
    }

    if (parser.isSet(kHostRoot)) {
        options.hostRoot = parser.value(kHostRoot);
        // An empty problem means the root can be used. Where the collector cannot watch a host
        // root, the path is not looked at and the option itself is the error.
        const QString problem = collect::ICollector::watchesHostRoots()
                                    ? collect::hostRootProblem(options.hostRoot)
                                    : QStringLiteral("watching a host through its root is for "
                                                     "Linux hosts only");
        if (!problem.isEmpty()) {
            result.error = QStringLiteral("--host-root %1: %2")
                               .arg(metrics::withVisibleControls(options.hostRoot), problem);
            return result;
        }
    }

    // One bad origin refuses the whole command line. Skipping it could leave the list empty, and
    // an empty list allows every origin.
    for (const QString& originText : parser.values(kAllowOrigin)) {
        const std::optional<QByteArray> origin = broadcast::normalizedOrigin(originText);
        if (!origin) {
            result.error = QStringLiteral("invalid --allow-origin: %1 (expected "
                                          "scheme://host[:port], as a browser writes it)")
                               .arg(metrics::withVisibleControls(originText));
            return result;
        }
        // Compared after normalizing, so two spellings that normalize to the same origin make one
        // entry.
        if (!options.allowedOrigins.contains(*origin))
            options.allowedOrigins.append(*origin);
    }

    // Tested by presence, not by value, so an empty path still reaches readTokenFile. Any error
    // there must stop the start: going on would leave the token empty, which requires nothing of
    // clients.
    if (parser.isSet(kTokenFile)) {
        const TokenFileResult token = readTokenFile(parser.value(kTokenFile));
        if (!token.error.isEmpty()) {
            result.error = token.error;
            return result;
        }
        options.token = token.token;
    }

    const std::optional<int> top = readCount(parser, kTopProcesses, result.error);
    if (!top)
        return result;
    options.topProcesses = *top;
    const std::optional<int> depth = readCount(parser, kGroupsDepth, result.error);
    if (!depth)
        return result;
    options.groupsDepth = *depth;

    const QString naming = parser.value(kMetricsNames);
    // The match is case-sensitive, so "Node" is refused. "vistrel" needs no assignment, because
    // RunOptions starts with those names; the second branch only turns away everything else.
    if (naming == QLatin1String("node")) {
        options.metricNames = metrics::prometheus::MetricNames::Node;
    } else if (naming != QLatin1String("vistrel")) {
        result.error = QStringLiteral("invalid --metrics-names: %1 (expected vistrel or node)")
                           .arg(metrics::withVisibleControls(naming));
        return result;
    }
    // Reached with error still empty, which is how the caller knows that every check passed.
    return result;
}

// Parses the arguments twice: parse() only reports a failure, so the message can be worded here,
// while process() acts on help and version. The application object must exist by then, with its
// name and version set, as main does, because the version text is made from them.
RunOptions parseOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    setupOptions(parser);
    // The parser's own complaints (an unknown option, a missing value) are
    // told as every other bad command line is, not under the application's
    // display name.
    if (!parser.parse(arguments))
        exitWithError(parser.errorText());
    // Help and version print and exit here.
    parser.process(arguments);

    // Runs after help and version have been dealt with, so "--help --port 0" prints the help
    // instead of complaining about the port.
    const OptionsResult result = readOptions(parser);
    if (!result.error.isEmpty())
        exitWithError(result.error);
    return result.options;
}

} // namespace app
