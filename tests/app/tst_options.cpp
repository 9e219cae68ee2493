/*
 * Checks how command line arguments become RunOptions, and with which error text they are refused.
 * The cases go through read(), where Qt's parser splits the arguments and readOptions then judges
 * the values, so a test sees one result: the options, and an error that is empty on success. The
 * tables pair an input with its whole error text, and so also fix which of several mistakes is
 * reported first. The token cases write real files, because the permissions count as well as the
 * content.
 */
#include "app/options.h"
#include "collect/icollector.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Uses parse() and not process(), which would print the error and end the test program. The parser
// skips the first argument as the program's name, so one is put in front. The prefix "parser: "
// tells an error of Qt's parser from one of readOptions, which is not reached in that case.
app::OptionsResult read(const QStringList& arguments)
{
    QCommandLineParser parser;
    app::setupOptions(parser);
    if (!parser.parse(QStringList{QStringLiteral("vistrel")} + arguments))
        return {RunOptions{}, QStringLiteral("parser: ") + parser.errorText()};
    return app::readOptions(parser);
}

} // namespace

class TestOptions : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        const app::OptionsResult result = read({});
        QCOMPARE(result.error, QString());
        const RunOptions& o = result.options;
        QCOMPARE(o.console, false);
        QCOMPARE(o.json, false);
        QCOMPARE(o.webSocket, true);
        QCOMPARE(o.verbose, false);
        QCOMPARE(o.port, quint16(50557));
        QCOMPARE(o.bindAddress, QHostAddress(QHostAddress::Any));
        QCOMPARE(o.intervalMs, 1000);
        QCOMPARE(o.count, 0);
        QCOMPARE(o.logFile, QString());
        QCOMPARE(o.hostRoot, QString());
        QCOMPARE(o.metricNames, metrics::prometheus::MetricNames::Vistrel);
        QCOMPARE(read({"--metrics-names", "node"}).options.metricNames,
                 metrics::prometheus::MetricNames::Node);
        QCOMPARE(read({"--metrics-names=vistrel"}).options.metricNames,
                 metrics::prometheus::MetricNames::Vistrel);
    }

    void everyOptionIsRead()
    {
        const app::OptionsResult result =
            read({"-c", "--json", "--no-ws", "-p", "8080", "-b", "::1", "-i", "250", "-n", "7",
                  "--verbose", "--log-file", "/tmp/x/agent.log"});
        QCOMPARE(result.error, QString());
        const RunOptions& o = result.options;
        QVERIFY(o.console && o.json && !o.webSocket && o.verbose);
        QCOMPARE(o.port, quint16(8080));
        QCOMPARE(o.bindAddress, QHostAddress(QStringLiteral("::1")));
        QCOMPARE(o.intervalMs, 250);
        QCOMPARE(o.count, 7);
        QCOMPARE(o.logFile, QStringLiteral("/tmp/x/agent.log"));

        // The long names of the same options, with the lowest port and interval that are accepted.
        // Without --no-ws the WebSocket stays on beside the console.
        const RunOptions l = read({"--console", "--port", "1", "--bind", "127.0.0.1", "--interval",
                                   "100", "--count", "3"})
                                 .options;
        QVERIFY(l.console && l.webSocket);
        QCOMPARE(l.port, quint16(1));
        QCOMPARE(l.bindAddress, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(l.intervalMs, 100);
        QCOMPARE(l.count, 3);
    }

    // Qt Test calls this before values() and runs that once for each row. An empty error means
    // that the arguments are accepted; otherwise the text must match in full.
    void values_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");

        QTest::newRow("port 1") << QStringList{"-p", "1"} << QString();
        QTest::newRow("port 65535") << QStringList{"-p", "65535"} << QString();
        QTest::newRow("port 0") << QStringList{"-p", "0"} << "invalid --port: 0";
        QTest::newRow("port 65536") << QStringList{"-p", "65536"} << "invalid --port: 65536";
        QTest::newRow("port -1") << QStringList{"--port=-1"} << "invalid --port: -1";
        QTest::newRow("port word") << QStringList{"-p", "http"} << "invalid --port: http";
        // Only decimal digits are taken: 0x50 is not read as 80.
        QTest::newRow("port hex") << QStringList{"-p", "0x50"} << "invalid --port: 0x50";
        // An option given with an empty value is an error and does not fall back to the default
        // port.
        QTest::newRow("port empty") << QStringList{"--port="} << "invalid --port: ";
        QTest::newRow("interval 100") << QStringList{"-i", "100"} << QString();
        QTest::newRow("interval 99")
            << QStringList{"-i", "99"} << "invalid --interval: 99 (minimum 100 ms)";
        // 3000000000 is more than a 32-bit int holds (2147483647). It must be refused and not wrap
        // round, and it gets the same text as a value below the minimum.
        QTest::newRow("interval 3e9")
            << QStringList{"-i", "3000000000"} << "invalid --interval: 3000000000 (minimum 100 ms)";
        // If the text were built by chained QString::arg calls, the typed %2 would be taken for
        // the next placeholder and replaced. It has to come out as typed.
        QTest::newRow("interval %2 stays as typed")
            << QStringList{"-i", "%2"} << "invalid --interval: %2 (minimum 100 ms)";
        QTest::newRow("count 0") << QStringList{"-n", "0"} << QString();
        QTest::newRow("count -1") << QStringList{"--count=-1"} << "invalid --count: -1";
        QTest::newRow("count word") << QStringList{"-n", "many"} << "invalid --count: many";
        QTest::newRow("bind ::1") << QStringList{"-b", "::1"} << QString();
        QTest::newRow("bind 127.0.0.1") << QStringList{"-b", "127.0.0.1"} << QString();
        // The option takes literal addresses only; a host name is not looked up.
        QTest::newRow("bind host name")
            << QStringList{"-b", "localhost"} << "invalid --bind address: localhost";
        QTest::newRow("bind bad ipv4")
            << QStringList{"-b", "127.0.0.256"} << "invalid --bind address: 127.0.0.256";
        QTest::newRow("no-ws alone")
            << QStringList{"--no-ws"}
            << "--no-ws needs --console, otherwise there's nowhere for the metrics to go";
        QTest::newRow("no-ws with console") << QStringList{"--no-ws", "-c"} << QString();
        QTest::newRow("json alone is accepted") << QStringList{"--json"} << QString();
        // With two mistakes only one is reported. The rows here and below fix the order:
        // unexpected argument, port, interval, count, bind address, --no-ws without --console,
        // host root, origin, token file. So "-p 0 -i 5" names the port and says nothing of the
        // interval.
        QTest::newRow("port before interval")
            << QStringList{"-p", "0", "-i", "5"} << "invalid --port: 0";
        QTest::newRow("interval before count")
            << QStringList{"-i", "5", "-n", "-2"} << "invalid --interval: 5 (minimum 100 ms)";
        QTest::newRow("count before bind")
            << QStringList{"-n", "x", "-b", "nowhere"} << "invalid --count: x";
        QTest::newRow("bind before combination")
            << QStringList{"--no-ws", "-b", "nowhere"} << "invalid --bind address: nowhere";
        QTest::newRow("allow-origin")
            << QStringList{"--allow-origin", "https://a.example"} << QString();
        QTest::newRow("allow-origin with a path")
            << QStringList{"--allow-origin", "https://a.example/x"}
            << "invalid --allow-origin: https://a.example/x (expected scheme://host[:port], as a "
               "browser writes it)";
        // A good first origin does not hide a bad second one, and the error quotes the one that
        // failed.
        QTest::newRow("second allow-origin bad")
            << QStringList{"--allow-origin", "https://a.example", "--allow-origin", "a.example"}
            << "invalid --allow-origin: a.example (expected scheme://host[:port], as a browser "
               "writes it)";
        QTest::newRow("combination before origin")
            << QStringList{"--no-ws", "--allow-origin", "x"}
            << "--no-ws needs --console, otherwise there's nowhere for the metrics to go";
        QTest::newRow("origin before token file")
            << QStringList{"--allow-origin", "x", "--token-file", "/nonexistent/token"}
            << "invalid --allow-origin: x (expected scheme://host[:port], as a browser writes it)";
        QTest::newRow("token file missing")
            << QStringList{"--token-file", "/nonexistent/token"}
            << "--token-file /nonexistent/token cannot be read: no such file";
        // Control bytes from the command line are written out as \x and two hex digits. Printed
        // raw, the escape sequence would clear a terminal and the newline would start a line that
        // looks like a log message of its own.
        QTest::newRow("allow-origin with control bytes, shown")
            << QStringList{"--allow-origin", "https://a.example\x1b[2J\nWARNING: forged"}
            << "invalid --allow-origin: https://a.example\\x1b[2J\\x0aWARNING: forged (expected "
               "scheme://host[:port], as a browser writes it)";
        // The shown \x0ab is the newline, \x0a, followed by the letter b of the path.
        QTest::newRow("token file path with a newline, shown")
            << QStringList{"--token-file", "/nonexistent/a\nb"}
            << "--token-file /nonexistent/a\\x0ab cannot be read: no such file";
        QTest::newRow("port with an escape, shown")
            << QStringList{"-p", "1\x1b[31m"} << "invalid --port: 1\\x1b[31m";
        QTest::newRow("token file a directory")
            << QStringList{"--token-file", "/"}
            << "--token-file / cannot be read: not a regular file";
        // A value whose option was forgotten is refused. Were it ignored, the agent would listen
        // on the default address while the user believes it is bound to 127.0.0.1.
        QTest::newRow("address without -b")
            << QStringList{"-c", "-p", "50600", "127.0.0.1"} << "unexpected argument: 127.0.0.1";
        QTest::newRow("a word alone") << QStringList{"foo"} << "unexpected argument: foo";
        QTest::newRow("the first of several")
            << QStringList{"one", "-c", "two"} << "unexpected argument: one";
        // After "--" the parser takes everything as plain arguments, so -p is no longer the port
        // option and does not ask for a value.
        QTest::newRow("after the end of options")
            << QStringList{"-c", "--", "-p"} << "unexpected argument: -p";
        QTest::newRow("an empty one") << QStringList{""} << "unexpected argument: ";
        QTest::newRow("argument before port")
            << QStringList{"-p", "0", "x"} << "unexpected argument: x";
        QTest::newRow("unknown option")
            << QStringList{"--frobnicate"} << "parser: Unknown option 'frobnicate'.";
        QTest::newRow("missing value")
            << QStringList{"--port"} << "parser: Missing value after '--port'.";
        // Where host roots cannot be watched, one row checks the refusal and the return leaves out
        // all rows below. A row meant for all platforms has to go above this test.
        if (!collect::ICollector::watchesHostRoots()) {
            QTest::newRow("host root where there is no /proc")
                << QStringList{"--host-root", "/"}
                << "--host-root /: watching a host through its root is for Linux hosts only";
            return;
        }
        QTest::newRow("host root /") << QStringList{"--host-root", "/"} << QString();
        QTest::newRow("host root missing") << QStringList{"--host-root", "/nonexistent/host"}
                                           << "--host-root /nonexistent/host: no such directory";
        QTest::newRow("host root a file") << QStringList{"--host-root", "/proc/stat"}
                                          << "--host-root /proc/stat: not a directory";
        // /proc/self is a directory that exists on Linux but has no proc entry of its own, so it
        // passes the first two checks and fails the third.
        QTest::newRow("host root without /proc")
            << QStringList{"--host-root", "/proc/self"}
            << "--host-root /proc/self: no /proc below it (mount the host's / with its "
               "submounts, as -v /:/host:ro,rslave does)";
        QTest::newRow("host root with a newline, shown")
            << QStringList{"--host-root", "/nonexistent\nWARNING: forged"}
            << "--host-root /nonexistent\\x0aWARNING: forged: no such directory";
        QTest::newRow("combination before host root")
            << QStringList{"--no-ws", "--host-root", "/nonexistent"}
            << "--no-ws needs --console, otherwise there's nowhere for the metrics to go";
        QTest::newRow("host root before origin")
            << QStringList{"--host-root", "/nonexistent", "--allow-origin", "x"}
            << "--host-root /nonexistent: no such directory";
        // The names are case-sensitive: node is accepted and Node is not.
        QTest::newRow("metric names unknown")
            << QStringList{"--metrics-names", "Node"}
            << "invalid --metrics-names: Node (expected vistrel or node)";
        // The empty value stands between the two spaces of the expected text.
        QTest::newRow("metric names empty, shown")
            << QStringList{"--metrics-names="}
            << "invalid --metrics-names:  (expected vistrel or node)";
        QTest::newRow("groups depth before metric names")
            << QStringList{"--groups-depth", "x", "--metrics-names", "y"}
            << "invalid --groups-depth: x";
    }

    void values()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QCOMPARE(read(arguments).error, error);
    }

    // Scheme and host are lowercased and the scheme's default port is dropped, so the first and
    // third origins become the same and are kept once, at the place of the first. Port 8080 is not
    // the default for http and stays.
    void originsAreNormalizedAndKeptOnce()
    {
        const app::OptionsResult result =
            read({"--allow-origin", "HTTPS://Dash.Example.org:443", "--allow-origin",
                  "http://127.0.0.1:8080", "--allow-origin", "https://dash.example.org"});
        QCOMPARE(result.error, QString());
        QCOMPARE(result.options.allowedOrigins,
                 (QList<QByteArray>{"https://dash.example.org", "http://127.0.0.1:8080"}));
        QVERIFY(read({}).options.allowedOrigins.isEmpty());
        QVERIFY(read({}).options.token.isEmpty());
    }

    // Rows for tokenFile(): the file's bytes, its mode, the token expected from it and the end of
    // the error text. Where an error is expected, the token must be left empty.
    void tokenFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("permissions"); // as for chmod
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QString>("error"); // after "--token-file PATH"

        const QString others =
            " is readable by other users; make it readable by its owner only (chmod 600)";
        const QString empty = " holds no token on its first line";
        QTest::newRow("one line") << QByteArray("abc123\n") << 0600 << QByteArray("abc123")
                                  << QString();
        QTest::newRow("no newline")
            << QByteArray("abc123") << 0400 << QByteArray("abc123") << QString();
        // Blanks go from both ends of the first line, the CR of a CRLF ending included, while the
        // space inside the token stays. The second line is ignored.
        QTest::newRow("blanks trimmed") << QByteArray(" \t abc 123 \r\nsecond line\n") << 0600
                                        << QByteArray("abc 123") << QString();
        QTest::newRow("empty") << QByteArray() << 0600 << QByteArray() << empty;
        // A blank first line is an error; the token is not looked for further down.
        QTest::newRow("blank first line")
            << QByteArray("  \nabc\n") << 0600 << QByteArray() << empty;
        // Read permission for the group alone, or for others alone, is enough to refuse the file.
        QTest::newRow("group readable") << QByteArray("abc\n") << 0640 << QByteArray() << others;
        QTest::newRow("world readable") << QByteArray("abc\n") << 0604 << QByteArray() << others;

        // As long as a request can carry, and no longer: a longer token would
        // be accepted here and then match nothing.
        const QString tooLong = " holds a token longer than 2048 bytes, more than a request "
                                "can carry";
        const QByteArray longest(2048, 't');
        QTest::newRow("longest token") << longest + "\n" << 0600 << longest << QString();
        // The limit applies to the trimmed token, not to the line: this line has 2 + 2048 + 3000 +
        // 2 = 5052 bytes and is accepted.
        QTest::newRow("longest token, blanks around")
            << " \t" + longest + QByteArray(3000, ' ') + "\r\n"
            << 0600 << longest << QString();
        QTest::newRow("a byte too long") << longest + "t\n" << 0600 << QByteArray() << tooLong;
        QTest::newRow("4 KiB") << QByteArray(4096, 't') << 0600 << QByteArray() << tooLong;
        // The line is 1048576 bytes long. It must be reported as too long, neither cut to a
        // shorter token nor passed over for the next line.
        QTest::newRow("a megabyte on one line") << QByteArray(1 << 20, 't') + "\nshort\n"
                                                << 0600 << QByteArray() << tooLong;
        const QString control = " holds a token with a control character, which no request "
                                "field can carry";
        QTest::newRow("tab inside") << QByteArray("ab\tc\n") << 0600 << QByteArray() << control;
        // The literal is split because the c would otherwise be read as a further hex digit of
        // \x7f.
        QTest::newRow("DEL inside") << QByteArray("ab\x7f"
                                                  "c\n")
                                    << 0600 << QByteArray() << control;
        // In UTF-8 the bytes C2 85 are U+0085, one of the control characters from U+0080 to
        // U+009F. The bytes C3 A9 in the row with other letters are U+00E9, outside that range,
        // and pass.
        QTest::newRow("next line (U+0085) inside") << QByteArray("ab\xc2\x85"
                                                                 "c\n")
                                                   << 0600 << QByteArray() << control;
        QTest::newRow("C1 CSI (U+009B) inside") << QByteArray("ab\xc2\x9b"
                                                              "2Jc\n")
                                                << 0600 << QByteArray() << control;
        QTest::newRow("other letters are fine")
            << QByteArray("ab\xc3\xa9+/=c\n") << 0600 << QByteArray("ab\xc3\xa9+/=c") << QString();
        QTest::newRow("escape inside")
            << QByteArray("ab\x1b[0mc\n") << 0600 << QByteArray() << control;
        // The size is given because QByteArray would otherwise end the content at the NUL: a, b,
        // NUL, c and newline are 5 bytes.
        QTest::newRow("NUL inside") << QByteArray("ab\0c\n", 5) << 0600 << QByteArray() << control;
        // A CR is trimmed only at the end of the line; inside, it neither ends the line nor is
        // dropped.
        QTest::newRow("CR inside") << QByteArray("ab\rc\n") << 0600 << QByteArray() << control;
    }

    void tokenFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, permissions);
        QFETCH(QByteArray, token);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("token"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
        // Closing writes out what QFile still buffers, so that read() finds the whole content.
        file.close();
        // The mode is set once the file is written: chmod is not subject to the umask, and a mode
        // such as 0400 does not get in the way of the writing.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(permissions)) == 0);

        const app::OptionsResult result = read({"--token-file", path});
        QCOMPARE(result.error,
                 error.isEmpty() ? QString() : QStringLiteral("--token-file ") + path + error);
        QCOMPARE(result.options.token, token);
    }

    void helpListsTheOptionsWithTheirDefaults()
    {
        QCommandLineParser parser;
        app::setupOptions(parser);
        const QString help = parser.helpText();
        QVERIFY(help.contains(QStringLiteral(
            "Samples this host's hardware metrics and broadcasts them as JSON over a WebSocket.\n"
            "Runs as a service by default (logging to a file); use --console to debug in a "
            "terminal.")));
        // The names and descriptions are searched with all runs of white space made one blank, so
        // they match wherever the help breaks its lines. The text above is searched in the help as
        // it is, its own line break included.
        const QString flowed = help.simplified(); // the parser wraps long descriptions
        for (const char* text :
             {"-c, --console", "--json", "--no-ws", "-p, --port <port>",
              "WebSocket port (default 50557).", "-b, --bind <address>", "-i, --interval <ms>",
              "Milliseconds between samples (default 1000, minimum 100).", "-n, --count <samples>",
              "--verbose", "--log-file <path>", "--help", "--version", "--allow-origin <origin>",
              "--token-file <path>", "--host-root <path>"})
            QVERIFY2(flowed.contains(QLatin1String(text)), text);
        // The new options come after those of before.
        QVERIFY(help.indexOf(QLatin1String("--log-file")) <
                help.indexOf(QLatin1String("--allow-origin")));
        // indexOf gives -1 for a name that is missing, which would pass as coming first. The loop
        // above has already found each of these names.
        QVERIFY(help.indexOf(QLatin1String("--allow-origin")) <
                help.indexOf(QLatin1String("--token-file")));
        QVERIFY(help.indexOf(QLatin1String("--token-file")) <
                help.indexOf(QLatin1String("--host-root")));
    }
};

// This main sets up a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
