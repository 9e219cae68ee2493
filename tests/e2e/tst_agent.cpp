/*
 * Runs the agent as a child process and checks what can be seen from outside: exit status,
 * standard output and error, the log file, WebSocket messages and scraped metrics. Short runs go
 * through runAgent and are judged once they end. Tests that need a live agent start an
 * AgentProcess, wait for the log to say it is broadcasting, and only then connect clients or
 * scrape. The tests share no state: ports, directories and agents are local to the test that uses
 * them.
 */
#include "agentprocess.h"
#include "freeport.h"
#include "metricsscrape.h"
#include "recordingclient.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

namespace {

// Text that does not parse, and valid JSON that is not an object, both give an empty object.
// Callers then fail on the first field they compare, since an absent "type" reads as an empty
// string.
QJsonObject parse(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    return error.error == QJsonParseError::NoError ? document.object() : QJsonObject();
}

// Without the multiline option the caret matches only at the start of the text, so this must be
// given one line at a time, not a whole log.
const QRegularExpression kStamp(QStringLiteral(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} )"));

// The files a /proc/PID/maps lists, each once.
QStringList mappedFiles(const QByteArray& maps)
{
    QStringList files;
    for (const QByteArray& line : maps.split('\n')) {
        // The columns before the path (addresses, permissions, offset, device, inode) hold no
        // slash, so the first one starts the path. Anonymous mappings and entries such as [heap]
        // have none and are skipped.
        const int slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QString file = QString::fromLocal8Bit(line.mid(slash));
        // A library is usually mapped in several pieces, one line each, so the same path comes up
        // again and again.
        if (!files.contains(file))
            files.append(file);
    }
    return files;
}

// The file names of the libraries a program links, as the dynamic loader
// finds them before the program runs.
QSet<QString> linkedLibraries(const QString& program)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {program});
    // A failed or slow ldd gives an empty set, which looks like a program with no libraries. The
    // caller has to rule that out by looking for a library it knows must be there.
    if (!ldd.waitForFinished(30000) || ldd.exitCode() != 0)
        return {};
    QSet<QString> names;
    for (const QByteArray& line : ldd.readAllStandardOutput().split('\n')) {
        // A line such as "libfoo.so.1 => /usr/lib/libfoo.so.1 (0x7f00)" is cut from the first
        // slash, then at the next space, which leaves the path and so the name libfoo.so.1. Lines
        // with no path, such as the kernel's virtual library, are left out.
        const int slash = line.indexOf('/');
        if (slash >= 0)
            names.insert(
                QFileInfo(QString::fromLocal8Bit(line.mid(slash).split(' ').first())).fileName());
    }
    return names;
}

// The permission bits of a file, or -1 when it cannot be read.
int modeOf(const QString& path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops the file type but keeps the set-user, set-group and sticky bits: 0100640
    // becomes 0640, while a stray special bit would still make a comparison fail.
    return static_cast<int>(info.st_mode & 07777);
}

// Runs with the usual umask, which leaves group and others their read bit,
// so that only the agent's own choice of mode keeps others out.
class UsualUmask
{
public:
    // The mask belongs to the whole process and children inherit it, so the object must exist
    // before the agent starts. Under 022 a file asked for with 0666 ends up as 0644, so finding
    // 0640 cannot be the mask's doing.
    UsualUmask() : previous(::umask(022)) {}
    ~UsualUmask() { ::umask(previous); }
    // A copy would put the old mask back when it is destroyed, while the first object still counts
    // on 022.
    UsualUmask(const UsualUmask&) = delete;
    UsualUmask& operator=(const UsualUmask&) = delete;

private:
    mode_t previous;
};

} // namespace

class TestAgent : public QObject
{
    Q_OBJECT

private slots:
    // Feeds badCommandLines one row at a time. The column names and types must match its QFETCH
    // lines, and the error is the whole of standard error, final newline included.
    void badCommandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        const QString combination =
            "vistrel: --no-ws needs --console, otherwise there's nowhere for the metrics to go\n";
        // 0 and 65536 lie just outside the valid ports 1 to 65535, one at each end.
        QTest::newRow("port 0") << QStringList{"-p", "0"} << "vistrel: invalid --port: 0\n";
        QTest::newRow("port 65536")
            << QStringList{"--port", "65536"} << "vistrel: invalid --port: 65536\n";
        QTest::newRow("port word") << QStringList{"-p", "abc"} << "vistrel: invalid --port: abc\n";
        QTest::newRow("interval 99") << QStringList{"-c", "-i", "99"}
                                     << "vistrel: invalid --interval: 99 (minimum 100 ms)\n";
        // 3000000000 is more than a signed 32-bit integer holds (2147483647). It must be refused
        // like a value that is too small, not wrap round to some other interval.
        QTest::newRow("interval too big")
            << QStringList{"-i", "3000000000"}
            << "vistrel: invalid --interval: 3000000000 (minimum 100 ms)\n";
        // The equals sign ties the value to its option, so the leading dash cannot be read as the
        // start of another option.
        QTest::newRow("count -1") << QStringList{"--count=-1"} << "vistrel: invalid --count: -1\n";
        QTest::newRow("bind host name")
            << QStringList{"-b", "localhost"} << "vistrel: invalid --bind address: localhost\n";
        QTest::newRow("no-ws alone") << QStringList{"--no-ws"} << combination;
        QTest::newRow("address without -b") << QStringList{"-c", "-p", "50600", "127.0.0.1"}
                                            << "vistrel: unexpected argument: 127.0.0.1\n";
        QTest::newRow("a word alone")
            << QStringList{"foo"} << "vistrel: unexpected argument: foo\n";
        // The parser's own complaints read as the others do.
        QTest::newRow("unknown option")
            << QStringList{"--frobnicate"} << "vistrel: Unknown option 'frobnicate'.\n";
        QTest::newRow("unknown short option")
            << QStringList{"-c", "-x"} << "vistrel: Unknown option 'x'.\n";
        QTest::newRow("missing value")
            << QStringList{"--port"} << "vistrel: Missing value after '--port'.\n";
        // Both values are wrong on their own, but only the port's message may appear, so this row
        // fixes the order of the checks as well as stopping at the first error.
        QTest::newRow("first error wins")
            << QStringList{"-p", "0", "-i", "5"} << "vistrel: invalid --port: 0\n";
    }

    void badCommandLines()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const AgentRun run = runAgent(arguments);
        // Checked before the status, so that a run that hangs is reported as that and not as a
        // wrong exit code.
        QVERIFY(run.finished);
        QCOMPARE(run.status, 1);
        QCOMPARE(QString::fromLocal8Bit(run.err), error);
        QCOMPARE(run.out, QByteArray());
    }

    // Looks only at the status and at which stream was used, so it holds even if the wording of
    // the parser's messages changes; the exact texts are compared in badCommandLines.
    void parserErrorsExitWithOne()
    {
        for (const QStringList& arguments :
             {QStringList{"--frobnicate"}, QStringList{"--port"}, QStringList{"-x"}}) {
            const AgentRun run = runAgent(arguments);
            QCOMPARE(run.status, 1);
            QVERIFY(!run.err.isEmpty());
            QCOMPARE(run.out, QByteArray());
        }
    }

    void helpAndVersion()
    {
        const AgentRun version = runAgent({QStringLiteral("--version")});
        QCOMPARE(version.status, 0);
        QCOMPARE(version.out, QByteArray("Telmora Vistrel 9.0-0 beta\n"));

        const AgentRun help = runAgent({QStringLiteral("--help")});
        QCOMPARE(help.status, 0);
        QVERIFY(help.out.contains("--log-file <path>"));
        QVERIFY(help.out.contains("Samples this host's hardware metrics"));
    }

    void consoleJsonPrintsHelloAndThreeSamples()
    {
        const AgentRun run = runAgent({"--console", "--json", "--no-ws", "-n", "3", "-i", "100"});
        QVERIFY(run.finished);
        QCOMPARE(run.status, 0);
        const QList<QByteArray> lines = run.out.split('\n');
        QCOMPARE(lines.size(), 5); // four lines and the empty rest
        QCOMPARE(lines.last(), QByteArray());

        // Compact JSON has no spaces between its tokens, so a space can only come from inside a
        // string; it is accepted when the message carries an "os" key.
        QVERIFY(!lines.at(0).contains(' ') || lines.at(0).contains("\"os\""));
        const QJsonObject hello = parse(lines.at(0));
        QCOMPARE(hello.value(QStringLiteral("type")).toString(), QStringLiteral("hello"));
        QCOMPARE(hello.value(QStringLiteral("version")).toInt(), 1);
        QCOMPARE(hello.value(QStringLiteral("interval_ms")).toInt(), 100);
        QCOMPARE(hello.value(QStringLiteral("app_version")).toString(),
                 QStringLiteral("9.0-0 beta"));
        // Writing the parsed object out again must give the same bytes. Qt keeps object keys
        // sorted, so this demands sorted keys and no padding from the agent, not just valid JSON.
        QCOMPARE(QJsonDocument(hello).toJson(QJsonDocument::Compact), lines.at(0));

        for (int seq = 1; seq <= 3; ++seq) {
            const QJsonObject sample = parse(lines.at(seq));
            QCOMPARE(sample.value(QStringLiteral("type")).toString(), QStringLiteral("sample"));
            QCOMPARE(sample.value(QStringLiteral("seq")).toInteger(), seq);
            QCOMPARE(sample.value(QStringLiteral("host")), hello.value(QStringLiteral("host")));
            QVERIFY(sample.value(QStringLiteral("timestamp"))
                        .toString()
                        .contains(QRegularExpression(
                            QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))));
        }

        // Logging went to standard error: the start-up line, no debug lines.
        const QString err = QString::fromLocal8Bit(run.err);
        QVERIFY(err.contains(QRegularExpression(QStringLiteral(
            R"(INFO: Telmora Vistrel 9\.0-0 beta on \S* \(.*\), sampling every 100 ms\n)"))));
        QVERIFY(!err.contains(QStringLiteral("collected in")));
    }

    void consoleTextPrintsHeaderAndBlocks()
    {
        const AgentRun run = runAgent({"-c", "--no-ws", "-n", "2", "-i", "100", "--verbose"});
        QCOMPARE(run.status, 0);
        const QString out = QString::fromLocal8Bit(run.out);
        QVERIFY(out.startsWith(QStringLiteral("Host      ")));
        QVERIFY(out.contains(QStringLiteral("\nOS        ")));
        // The alternation also counts a block at the very start of the output, where no newline
        // comes before it. Two samples must give exactly two block headings.
        QCOMPARE(out.count(QRegularExpression(QStringLiteral("(^|\n)---- "))), 2);
        QVERIFY(out.contains(QStringLiteral("  seq 1\n")));
        QVERIFY(out.contains(QStringLiteral("  seq 2\n")));
        QVERIFY(out.contains(QStringLiteral("\nSystem    uptime ")));
        QVERIFY(out.endsWith('\n'));
        const QString err = QString::fromLocal8Bit(run.err);
        // The console alone is enough to make the agent take samples: with --no-ws there are 0
        // clients, yet the timing line is logged.
        QVERIFY(err.contains(QStringLiteral(" sample 2 collected in ")));
        QVERIFY(err.contains(QStringLiteral(" ms to 0 clients\n")));
    }

    void webSocketClientsGetHelloThenConsecutiveSamples()
    {
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("agent.log"));
        const quint16 port = freePort();
        AgentProcess agent;
        QVERIFY(agent.start({"-b", "127.0.0.1", "-p", QString::number(port), "-i", "100", "-n",
                             "40", "--log-file", logFile}));
        // The log line tells that the agent is listening. A client that connected earlier could be
        // refused.
        QTRY_VERIFY_WITH_TIMEOUT(readWholeFile(logFile).contains("Broadcasting on ws://127.0.0.1:"),
                                 10000);

        RecordingClient first(port);
        QTRY_VERIFY_WITH_TIMEOUT(first.messages.size() >= 4, 10000);
        // Opened only once the first client has its hello and three samples, so this one joins a
        // stream already under way. It also fixes the order of the "1 connected" and "2 connected"
        // lines looked for below.
        RecordingClient second(port);
        QTRY_VERIFY_WITH_TIMEOUT(second.messages.size() >= 4, 10000);
        // Plain ws: serving clients loads neither Qt's TLS backend nor a TLS
        // library. One the system's Qt Network links for its own reasons (its
        // proxy library's, on some releases) is there from the start.
        const QString maps = QStringLiteral("/proc/%1/maps").arg(agent.pid());
        // Where there is no /proc this part is skipped. It has to run while the agent is alive, as
        // both the maps and the exe link go away with the process.
        if (QFile::exists(maps)) {
            const QStringList mapped = mappedFiles(readWholeFile(maps));
            QVERIFY(!mapped.isEmpty());
            const QSet<QString> linked = linkedLibraries(
                QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(agent.pid())));
            // Shows that ldd worked and the right program was examined; an empty set from a failed
            // ldd stops here.
            QVERIFY(linked.contains(QStringLiteral("libQt6Network.so.6")));
            for (const QString& path : mapped) {
                QVERIFY2(!path.contains(QStringLiteral("/plugins/tls/")),
                         qPrintable(QStringLiteral("the agent loaded Qt's TLS backend ") + path));
                const QString name = QFileInfo(path).fileName();
                if (name.startsWith(QStringLiteral("libssl")) ||
                    name.startsWith(QStringLiteral("libcrypto")))
                    QVERIFY2(linked.contains(name),
                             qPrintable(QStringLiteral("the agent loaded a TLS library ") + path));
            }
        }
        first.socket->close();
        second.socket->close();
        // Both departures must be in the log before the agent is killed, or the "0 connected" line
        // checked below might never be written.
        QTRY_VERIFY_WITH_TIMEOUT(readWholeFile(logFile).count("Client disconnected:") == 2, 10000);
        agent.kill();

        for (const RecordingClient* client : {&first, &second}) {
            QCOMPARE(
                parse(client->messages.first().toUtf8()).value(QStringLiteral("type")).toString(),
                QStringLiteral("hello"));
            // Zero means no sample seen yet, so a client may start at any number. If the second
            // one gets 5, 6, 7, the 5 is taken as it is, then 6 must equal 5 + 1 and 7 must equal
            // 6 + 1.
            qint64 previous = 0;
            for (int i = 1; i < client->messages.size(); ++i) {
                const QJsonObject sample = parse(client->messages.at(i).toUtf8());
                QCOMPARE(sample.value(QStringLiteral("type")).toString(), QStringLiteral("sample"));
                const qint64 seq = sample.value(QStringLiteral("seq")).toInteger();
                QVERIFY(seq >= 1);
                if (previous > 0)
                    QCOMPARE(seq, previous + 1);
                previous = seq;
            }
        }

        const QString log = QString::fromUtf8(readWholeFile(logFile));
        QVERIFY(log.contains(QRegularExpression(
            QStringLiteral(R"(INFO: Client connected: 127\.0\.0\.1:\d+ \( 1 connected \)\n)"))));
        QVERIFY(log.contains(QRegularExpression(
            QStringLiteral(R"(INFO: Client connected: 127\.0\.0\.1:\d+ \( 2 connected \)\n)"))));
        QVERIFY(log.contains(QRegularExpression(
            QStringLiteral(R"(INFO: Client disconnected: 127\.0\.0\.1:\d+ \( 0 connected \)\n)"))));
        QVERIFY2(!log.contains(QStringLiteral("TLS")), qPrintable(log));
    }

    // While nobody streams, the ticks are counted but take no sample: each
    // scrape takes its own, its rates over the time since the one before,
    // longer than the ticks' interval, and no timing line is logged. A
    // client that comes then gets whole samples at once, rates and all,
    // numbered by the ticks since the start.
    void nobodyStreamingScrapesTakeTheirOwnSamples()
    {
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("agent.log"));
        const quint16 port = freePort();
        AgentProcess agent;
        QVERIFY(agent.start({"-b", "127.0.0.1", "-p", QString::number(port), "-i", "100",
                             "--verbose", "--log-file", logFile}));
        QTRY_VERIFY_WITH_TIMEOUT(readWholeFile(logFile).contains("Broadcasting on ws://127.0.0.1:"),
                                 10000);

        double ticks = 0;
        double lastTaken = 0;
        int taken = 0;
        QString fault;
        // The lambda returns a bool, which the test macros' plain return does not fit, so a
        // problem is kept in fault and reported after the wait. A fault also ends the wait,
        // instead of letting it run for the full 30 seconds.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QByteArray text = scrapeMetrics(port);
                // No answer yet is not an error: the next round asks again.
                if (text.isEmpty())
                    return false;
                const double at = seriesValue(text, "vistrel_last_collection_timestamp_seconds");
                const double covered = seriesValue(text, "vistrel_sample_interval_seconds");
                const double cpu = seriesValue(text, "vistrel_cpu_usage_ratio");
                ticks = seriesValue(text, "vistrel_samples_total");
                // An unchanged timestamp means no new sample, so the checks are made once per
                // sample. The first has nothing before it to compare with and is only counted. The
                // limit of 0.2 s is twice the tick: samples at 11.0 and 11.5 s pass, 11.0 and 11.1
                // s do not.
                if (at != lastTaken) {
                    // Ticks that collected would show their own, 0.1 s apart.
                    if (lastTaken > 0 && (at - lastTaken < 0.2 || covered < 0.2 || cpu < 0))
                        fault = QStringLiteral("a sample %1 s after the one before, over %2 s, "
                                               "CPU %3")
                                    .arg(at - lastTaken)
                                    .arg(covered)
                                    .arg(cpu);
                    lastTaken = at;
                    ++taken;
                }
                // Ten ticks show that the counter moves on without samples, and three samples give
                // two gaps to judge.
                return !fault.isEmpty() || (ticks >= 10 && taken >= 3);
            },
            30000));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QVERIFY(!readWholeFile(logFile).contains(" collected in "));

        RecordingClient client(port);
        QTRY_VERIFY_WITH_TIMEOUT(client.messages.size() >= 2, 10000);
        const QJsonObject first = parse(client.messages.at(1).toUtf8());
        QCOMPARE(first.value(QStringLiteral("type")).toString(), QStringLiteral("sample"));
        // ticks is from the last scrape. If that read 12, the first streamed sample must be 13 or
        // later, so the numbering neither restarts at 1 nor counts only the samples taken.
        QVERIFY(first.value(QStringLiteral("seq")).toInteger() > qint64(ticks));
        const QJsonObject cpu = first.value(QStringLiteral("cpu")).toObject();
        // A usage rate needs an earlier reading to compare with, so a number in the very first
        // sample shows the client did not have to wait for a second one.
        QVERIFY2(cpu.value(QStringLiteral("total_pct")).isDouble(), client.messages.at(1).toUtf8());
        QTRY_VERIFY_WITH_TIMEOUT(readWholeFile(logFile).contains(" collected in "), 10000);
        agent.kill();
    }

    // A counted run ends with every client told that the agent goes away,
    // after the last sample, and the agent exits at once.
    void aCountedRunEndsWithGoingAwayForEveryClient()
    {
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("agent.log"));
        const quint16 port = freePort();
        // Twenty ticks of 100 ms last about two seconds, the time both clients have to connect
        // before the agent ends by itself.
        constexpr int kCount = 20;
        AgentProcess agent;
        QVERIFY(agent.start({"-b", "127.0.0.1", "-p", QString::number(port), "-i", "100", "-n",
                             QString::number(kCount), "--log-file", logFile}));
        QTRY_VERIFY_WITH_TIMEOUT(readWholeFile(logFile).contains("Broadcasting on ws://127.0.0.1:"),
                                 10000);

        RecordingClient first(port);
        RecordingClient second(port);
        QVERIFY(first.waitConnected());
        QVERIFY(second.waitConnected());
        // The spies are set up after connecting and before waiting for the exit; made any later,
        // they could miss the signal.
        QSignalSpy firstGone(first.socket.get(), &QWebSocket::disconnected);
        QSignalSpy secondGone(second.socket.get(), &QWebSocket::disconnected);
        QVERIFY(agent.waitForExit(20000)); // within the time, and normally
        QCOMPARE(agent.exitCode(), 0);
        // The agent's exit may be noticed before the sockets have handled their close, so these
        // keep the event loop running until the signal comes.
        QTRY_COMPARE(firstGone.count(), 1);
        QTRY_COMPARE(secondGone.count(), 1);
        for (const RecordingClient* client : {&first, &second}) {
            QCOMPARE(client->socket->closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
            QVERIFY(client->messages.size() >= 2);
            const QJsonObject last = parse(client->messages.last().toUtf8());
            QCOMPARE(last.value(QStringLiteral("seq")).toInteger(), kCount);
        }
    }

    void aTakenPortExitsWithTwo()
    {
        // Port 0 lets the system choose a free port, and holder keeps it until the test returns,
        // so the agent is sure to find it taken.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        const QString port = QString::number(holder.serverPort());
        const AgentRun run =
            runAgent({"-c", "-b", "127.0.0.1", "-p", port, "-i", "100", "-n", "2"});
        QCOMPARE(run.status, 2);
        const QString err = QString::fromLocal8Bit(run.err);
        const QStringList critical = err.split('\n').filter(QStringLiteral("CRITICAL: "));
        QCOMPARE(critical.size(), 1);
        QVERIFY(critical.first().contains(kStamp));
        QVERIFY2(critical.first().contains(
                     QStringLiteral(
                         "CRITICAL: Could not listen for WebSocket clients on 127.0.0.1 port %1 : ")
                         .arg(port)),
                 qPrintable(critical.first()));
        const QString out = QString::fromLocal8Bit(run.out);
        // The header is printed even though listening fails, but no sample block may follow it.
        QVERIFY(out.startsWith(QStringLiteral("Host      ")));
        QVERIFY(!out.contains(QStringLiteral("---- ")));
    }

    void aTakenPortInServiceModeSaysWhyOnStandardError()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        const QString port = QString::number(holder.serverPort());
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("vistrel.log"));
        const AgentRun run = runAgent(
            {"-b", "127.0.0.1", "-p", port, "-i", "100", "-n", "2", "--log-file", logFile});
        QCOMPARE(run.status, 2);
        QCOMPARE(run.out, QByteArray());
        const QString reason =
            QStringLiteral(
                "CRITICAL: Could not listen for WebSocket clients on 127.0.0.1 port %1 : ")
                .arg(port);
        // Only the reason reaches standard error, as the log file has it.
        const QStringList err = QString::fromLocal8Bit(run.err).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(err.size(), 1);
        QVERIFY(err.first().contains(kStamp));
        QVERIFY2(err.first().contains(reason), qPrintable(err.first()));
        const QStringList logged = QString::fromUtf8(readWholeFile(logFile)).split('\n');
        // The whole line is compared, time stamp included, so both places must carry the same
        // message down to the millisecond.
        QVERIFY2(logged.contains(err.first()), qPrintable(logged.join('\n')));
        QVERIFY(logged.filter(QStringLiteral("INFO: ")).size() >= 1);
    }

    // In a container the log file is standard error itself: the reason is
    // written there once, not twice.
    void aLogFileThatIsStandardErrorGetsTheReasonOnce()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        const QString port = QString::number(holder.serverPort());
        const AgentRun run = runAgent(
            {"-b", "127.0.0.1", "-p", port, "-i", "100", "-n", "2", "--log-file", "/dev/stderr"});
        QCOMPARE(run.status, 2);
        const QStringList err = QString::fromLocal8Bit(run.err).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(err.filter(QStringLiteral("CRITICAL: Could not listen")).size(), 1);
    }

    void serviceModeLogsToANewDirectory()
    {
        const UsualUmask umask;
        QTemporaryDir dir;
        // Neither "deep" nor "er" exists yet, so the agent has to create both levels before it can
        // open the log.
        const QString logFile = dir.filePath(QStringLiteral("deep/er/vistrel.log"));
        const AgentRun run = runAgent({"-b", "127.0.0.1", "-p", QString::number(freePort()), "-i",
                                       "100", "-n", "2", "--verbose", "--log-file", logFile});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, QByteArray());
        // The log tells who connects from where: not for every user.
        QCOMPARE(modeOf(logFile), 0640);
        const QStringList lines =
            QString::fromUtf8(readWholeFile(logFile)).split('\n', Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= 2);
        for (const QString& line : lines)
            QVERIFY2(line.contains(kStamp), qPrintable(line));
        // Debug lines of the start (which readers a machine lacks) may come first.
        const QStringList info = lines.filter(QStringLiteral(" INFO: "));
        QVERIFY(info.size() >= 2);
        QVERIFY(info.at(0).contains(QStringLiteral(" INFO: Telmora Vistrel 9.0-0 beta on ")));
        QVERIFY(info.at(1).contains(QStringLiteral(" INFO: Broadcasting on ws://127.0.0.1:")));
        // Nobody streamed: the two ticks took no sample and logged no timing.
        QCOMPARE(lines.filter(QStringLiteral(" collected in ")), QStringList());
    }

    void serviceModeRotatesAFullLog()
    {
        const UsualUmask umask;
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("agent.log"));
        {
            QFile full(logFile);
            QVERIFY(full.open(QIODevice::WriteOnly));
            // One byte more than 10 MiB, 10485761 in all.
            QVERIFY(full.write(QByteArray(10 * 1024 * 1024 + 1, 'a')) > 0);
        }
        const AgentRun run = runAgent({"-b", "127.0.0.1", "-p", QString::number(freePort()), "-i",
                                       "100", "-n", "1", "--log-file", logFile});
        QCOMPARE(run.status, 0);
        // The pattern needs two underscores, so agent.log itself does not match. One match of the
        // old size shows that the full log was renamed whole, not cut or copied in part.
        const QStringList rotated = QDir(dir.path()).entryList({"agent_*_*.log"}, QDir::Files);
        QCOMPARE(rotated.size(), 1);
        QCOMPARE(QFileInfo(dir.filePath(rotated.first())).size(), 10 * 1024 * 1024 + 1);
        // The test's own file was made under umask 022 and so is readable by others; 0640 at the
        // same path means the agent created a new one.
        QCOMPARE(modeOf(logFile), 0640);
        const QString fresh = QString::fromUtf8(readWholeFile(logFile));
        QVERIFY(fresh.section('\n', 0, 0).contains(QStringLiteral(" INFO: Telmora Vistrel ")));
    }
};

// Gives the tests a QCoreApplication, whose event loop the sockets and timed waits need, without
// asking for a display.
QTEST_GUILESS_MAIN(TestAgent)
#include "tst_agent.moc"
