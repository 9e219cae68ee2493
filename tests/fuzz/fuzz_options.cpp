// The command line on any arguments (the input split at NUL bytes, after the
// program name): the parser refuses with a reason, or --help or --version
// ends the run, or the settings are read; read settings are valid and an
// error names the first failed check with the value exactly as given.

#include "app/options.h"
#include "collect/icollector.h"
#include "tests/fuzz/fuzzcheck.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace {

// Turns raw fuzz bytes into a command line, runs it through the application's option setup and
// reading, and compares the outcome with a second, independent statement of the rules. The
// valid... helpers and hostRootProblem each decide one rule from the text alone, and checkError
// strings them together in order to predict the exact message. checkOptions looks at the settings
// themselves and runs only when no error came back. Parsing must succeed, and help and version
// must be ruled out, before the settings are read.
QStringList argumentsOf(const std::uint8_t* data, std::size_t size)
{
    // The parser takes the first argument as the program name, so input starts at the second.
    // Bytes "a\0\0b" give vistrel, a, an empty argument and b.
    QStringList arguments{QStringLiteral("vistrel")};
    const char* bytes = reinterpret_cast<const char*>(data);
    std::size_t start = 0;
    // The loop runs one step past the last byte so that the end closes the last argument as a NUL
    // would; testing i == size first keeps bytes[size] from being read.
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || bytes[i] == '\0') {
            // An empty piece counts when a NUL closes it, but not at the end of the input: "a\0"
            // gives one argument after the name, and empty input gives none.
            if (i > start || i < size)
                arguments.append(QString::fromUtf8(bytes + start, qsizetype(i - start)));
            start = i + 1;
        }
    }
    return arguments;
}

// Base 10 is fixed, so "0x50" is refused; "70000" converts but falls to the range test, and "0"
// falls to the lower bound.
bool validPort(const QString& text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok, 10);
    return ok && port >= 1 && port <= 65535;
}

bool validInterval(const QString& text)
{
    bool ok = false;
    // The conversion has to stand left of the && because it sets ok, which is read after it.
    return text.toInt(&ok, 10) >= app::kMinIntervalMs && ok;
}

bool validCount(const QString& text)
{
    bool ok = false;
    // Zero is a valid count. Text that is no number also converts to 0 and passes the comparison,
    // so only ok tells "abc" from "0".
    return text.toInt(&ok, 10) >= 0 && ok;
}

// An absent --bind is valid without looking at a value; a given one must be an address that
// QHostAddress can parse, so a host name fails.
bool validBind(const QCommandLineParser& parser)
{
    return !parser.isSet(QStringLiteral("bind")) ||
           QHostAddress().setAddress(parser.value(QStringLiteral("bind")));
}

// Why the directory cannot be the host's root, told from the file system alone.
QString hostRootProblem(const QString& path)
{
    // The platform answer comes first: where host roots are not watched, the path does not matter
    // and even a good directory gets this reason.
    if (!collect::ICollector::watchesHostRoots())
        return QStringLiteral("watching a host through its root is for Linux hosts only");
    const QFileInfo root(path);
    if (!root.exists())
        return QStringLiteral("no such directory");
    if (!root.isDir())
        return QStringLiteral("not a directory");
    // Opening the file is not enough: one byte must actually be read, so an empty proc/stat counts
    // as no /proc.
    QFile stat(path + QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly) || stat.read(1).isEmpty())
        return QStringLiteral("no /proc below it (mount the host's / with its submounts, as "
                              "-v /:/host:ro,rslave does)");
    // An empty string means no problem, which checkError tests with isEmpty().
    return QString();
}

// Rebuilds the expected message from the parser's texts and demands equality. It also runs when
// error is empty: expected then stays empty only if no check fails, so bad settings accepted in
// silence are caught as well.
void checkError(const QCommandLineParser& parser, const RunOptions& options, const QString& error)
{
    // The texts are taken unconverted because the message must repeat them as typed: "--port 007x"
    // has to come back as "007x". An option that was not given yields its default here.
    const QString port = parser.value(QStringLiteral("port"));
    const QString interval = parser.value(QStringLiteral("interval"));
    const QString count = parser.value(QStringLiteral("count"));
    const QString bind = parser.value(QStringLiteral("bind"));

    // The checks run in order and the first that fails is the one reported.
    QString expected;
    // Stray arguments outrank bad values: with "extra --port 0" the message names extra, not the
    // port. Only the first stray one is named.
    const QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty())
        expected = QStringLiteral("unexpected argument: ") + positional.first();
    else if (!validPort(port))
        expected = QStringLiteral("invalid --port: ") + port;
    else if (!validInterval(interval))
        expected =
            QStringLiteral("invalid --interval: ") + interval + QStringLiteral(" (minimum 100 ms)");
    else if (!validCount(count))
        expected = QStringLiteral("invalid --count: ") + count;
    else if (!validBind(parser))
        expected = QStringLiteral("invalid --bind address: ") + bind;
    else if (!options.console && !options.webSocket)
        expected = QStringLiteral(
            "--no-ws needs --console, otherwise there's nowhere for the metrics to go");
    else if (parser.isSet(QStringLiteral("host-root")) &&
             !hostRootProblem(parser.value(QStringLiteral("host-root"))).isEmpty())
        expected = QStringLiteral("--host-root ") + parser.value(QStringLiteral("host-root")) +
                   QStringLiteral(": ") +
                   hostRootProblem(parser.value(QStringLiteral("host-root")));
    fuzz::check(error == expected, "the first failed check, with the value as given",
                QStringLiteral("\"%1\", expected \"%2\"").arg(error, expected));
}

// Expects settings that were read without an error; ranges are checked first, then agreement with
// what the parser holds.
void checkOptions(const QCommandLineParser& parser, const RunOptions& options)
{
    fuzz::check(options.port >= 1, "port at least 1");
    fuzz::check(options.intervalMs >= app::kMinIntervalMs, "interval at least the minimum");
    fuzz::check(options.count >= 0, "count not negative");
    // Console output and the WebSocket may both be on, but not both off, which is the state
    // checkError expects to be refused.
    fuzz::check(options.console || options.webSocket, "somewhere for the metrics to go");

    // webSocket is the one inverted switch: it is on unless --no-ws is given.
    fuzz::check(options.console == parser.isSet(QStringLiteral("console")) &&
                    options.json == parser.isSet(QStringLiteral("json")) &&
                    options.webSocket == !parser.isSet(QStringLiteral("no-ws")) &&
                    options.verbose == parser.isSet(QStringLiteral("verbose")),
                "switches as given");
    fuzz::check(options.logFile == parser.value(QStringLiteral("log-file")), "log file as given");
    fuzz::check(options.hostRoot == parser.value(QStringLiteral("host-root")),
                "host root as given");
    // Both sides are turned into decimal text, so the comparison does not depend on the integer
    // types of the settings. "0080" as a port still matches, since it is converted before being
    // printed as 80.
    fuzz::check(QString::number(options.port) ==
                        QString::number(parser.value(QStringLiteral("port")).toUInt()) &&
                    QString::number(options.intervalMs) ==
                        QString::number(parser.value(QStringLiteral("interval")).toInt()) &&
                    QString::number(options.count) ==
                        QString::number(parser.value(QStringLiteral("count")).toInt()),
                "numbers as given");
    // The null test is needed besides the equality: an address that failed to parse would be null
    // on both sides and compare equal.
    if (parser.isSet(QStringLiteral("bind")))
        fuzz::check(!options.bindAddress.isNull() &&
                        options.bindAddress == QHostAddress(parser.value(QStringLiteral("bind"))),
                    "bind address as given", parser.value(QStringLiteral("bind")));
    else
        fuzz::check(options.bindAddress == QHostAddress(QHostAddress::Any),
                    "all interfaces without --bind");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QStringList arguments = argumentsOf(data, size);

    QCommandLineParser parser;
    app::setupOptions(parser);
    // parse() reports failure through its result and errorText(), whereas process() would print
    // and exit, ending the fuzzing process.
    if (!parser.parse(arguments)) {
        fuzz::check(!parser.errorText().isEmpty(), "a refused command line says why");
        return 0;
    }
    fuzz::check(parser.errorText().isEmpty(), "an accepted command line has no error");
    // The application prints the help or the version and exits before reading.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")) ||
        parser.isSet(QStringLiteral("version")))
        return 0;

    // Reached only with a successfully parsed command line that asks for neither help nor version.
    const app::OptionsResult result = app::readOptions(parser);
    if (result.error.isEmpty())
        checkOptions(parser, result.options);
    checkError(parser, result.options, result.error);

    // The same command line reads the same way again.
    QCommandLineParser again;
    // A fresh parser is set up so that nothing held by the first can influence the second reading.
    app::setupOptions(again);
    // The result needs no test, as these same arguments have already parsed once.
    again.parse(arguments);
    const app::OptionsResult second = app::readOptions(again);
    fuzz::check(second.error == result.error && second.options.port == result.options.port &&
                    second.options.intervalMs == result.options.intervalMs &&
                    second.options.count == result.options.count,
                "the same reading twice");
    return 0;
}
