/*
 * Tests the agent's log: how a line and a rotated file's name are built, where messages go in
 * console and in service mode, and when files are rotated and deleted. The pure functions get a
 * fixed moment and are compared exactly. The other tests install the real message handler, log
 * through Qt and read back what arrived in a temporary directory, skipping the time stamp, which
 * differs from run to run. The handler is global to the process, so it is taken out again after
 * every test.
 */
#include "app/log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {

// The milliseconds show in a log line (09:26:53.589) but not in a rotated file's name (092653).
const QDateTime kMoment(QDate(2025, 3, 14), QTime(9, 26, 53, 589));

// A file that cannot be opened reads as empty, so a missing one fails the comparisons on its
// content and not here.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed QVERIFY marks the test as failed but returns from this helper only; the calling test
// runs on.
void writeFile(const QString& path, qint64 size)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.write(QByteArray(size, 'a')) == size);
}

// Sends standard error to a file while it lives.
class StderrToFile
{
public:
    // Redirects descriptor 2 itself, so it catches whatever is written to standard error, by stdio
    // or directly. The block around an instance must end before the file is read.
    explicit StderrToFile(const QString& path)
    {
        // What is still buffered belongs to the old target and must leave before the switch.
        std::fflush(stderr);
        saved = ::dup(2);
        FILE* target = std::fopen(QFile::encodeName(path).constData(), "w");
        ::dup2(::fileno(target), 2);
        // Descriptor 2 is a duplicate by now and keeps the file open.
        std::fclose(target);
    }
    ~StderrToFile()
    {
        // Flushed while 2 still leads to the file; later, the rest would land on the real standard
        // error.
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
    }

private:
    int saved = -1;
};

// The stamp and its blank take 24 characters, 11 for "2025/03/14 " and 13 for "09:26:53.589 ",
// hence the mid(24) in the tests below.
const QRegularExpression kStamp(QStringLiteral(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} )"));

} // namespace

class TestLog : public QObject
{
    Q_OBJECT

private slots:
    // Qt runs this after each test, failed ones included. A null handler brings back Qt's own, so
    // that no later message goes to a temporary directory that is gone.
    void cleanup() { qInstallMessageHandler(nullptr); }

    void formatLine_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        // Debug lines are the ones without a level word.
        QTest::newRow("debug") << int(QtDebugMsg) << "sample 1"
                               << "2025/03/14 09:26:53.589 sample 1\n";
        QTest::newRow("info") << int(QtInfoMsg) << "up"
                              << "2025/03/14 09:26:53.589 INFO: up\n";
        QTest::newRow("warning") << int(QtWarningMsg) << "x"
                                 << "2025/03/14 09:26:53.589 WARNING: x\n";
        QTest::newRow("critical") << int(QtCriticalMsg) << "down"
                                  << "2025/03/14 09:26:53.589 CRITICAL: down\n";
        QTest::newRow("fatal") << int(QtFatalMsg) << "gone"
                               << "2025/03/14 09:26:53.589 FATAL: gone\n";
        QTest::newRow("a newline starts no line of its own")
            << int(QtWarningMsg) << "Not reading /host\nWARNING: forged/proc/stat: a FIFO"
            << "2025/03/14 09:26:53.589 WARNING: Not reading /host\\x0aWARNING: forged/proc/stat: "
               "a FIFO\n";
        // U+0085 is a single character but two bytes in UTF-8, c2 85, and both are shown. The tab
        // is escaped as well, as \x09.
        QTest::newRow("escapes and C1 shown")
            << int(QtInfoMsg) << QString::fromUtf8("a\x1b[2J\tb\u0085c")
            << "2025/03/14 09:26:53.589 INFO: a\\x1b[2J\\x09b\\xc2\\x85c\n";
        // Fails if the message is put into the line and arg() is then called on the result, which
        // would replace its %1.
        QTest::newRow("placeholders stay") << int(QtInfoMsg) << "%1 %2 %3 100%"
                                           << "2025/03/14 09:26:53.589 INFO: %1 %2 %3 100%\n";
    }

    void formatLine()
    {
        QFETCH(int, type);
        QFETCH(QString, message);
        QFETCH(QString, line);
        QCOMPARE(app::log::formatLine(QtMsgType(type), message, kMoment), line);
    }

    // The last extension is replaced by the stamp and ".log", whatever it was: agent.txt becomes
    // agent_20250314_092653.log. The pattern has no directory, as it is matched against plain file
    // names.
    void rotatedNames_data()
    {
        QTest::addColumn<QString>("logFile");
        QTest::addColumn<QString>("rotated");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("default") << "/var/log/vistrellog"
                                 << "/var/log/vistrellog_20250314_092653.log"
                                 << "vistrellog_*_*.log";
        QTest::newRow("with extension") << "/srv/logs/agent.log"
                                        << "/srv/logs/agent_20250314_092653.log"
                                        << "agent_*_*.log";
        QTest::newRow("only the last extension goes") << "/tmp/a.b.log"
                                                      << "/tmp/a.b_20250314_092653.log"
                                                      << "a.b_*_*.log";
        // Without a directory in the path, the rotated name is given one, the current "./".
        QTest::newRow("bare name") << "agent.log"
                                   << "./agent_20250314_092653.log"
                                   << "agent_*_*.log";
        QTest::newRow("relative") << "logs/agent.txt"
                                  << "logs/agent_20250314_092653.log"
                                  << "agent_*_*.log";
    }

    void rotatedNames()
    {
        QFETCH(QString, logFile);
        QFETCH(QString, rotated);
        QFETCH(QString, pattern);
        QCOMPARE(app::log::rotatedFileName(logFile, kMoment), rotated);
        QCOMPARE(app::log::rotatedFilePattern(logFile), pattern);
        // The pattern has to find the rotated files but never the live log, or a search for old
        // files would take in the one being written.
        QVERIFY(!QDir::match(pattern, QFileInfo(logFile).fileName()));
        QVERIFY(QDir::match(pattern, QFileInfo(rotated).fileName()));
    }

    void consoleGoesToStandardError()
    {
        QTemporaryDir dir;
        const QString captured = dir.filePath(QStringLiteral("stderr"));
        {
            StderrToFile redirect(captured);
            // The first flag selects the console, the second lets debug messages through; no file
            // is named, as none is used.
            app::log::install(true, false, QString());
            qWarning().noquote() << "x";
            qDebug() << "hidden";
            qInfo().noquote() << "shown %1";
            // Installing again replaces the settings, so the same kind of message that was hidden
            // above now appears.
            app::log::install(true, true, QString());
            qDebug().noquote() << "now visible";
        }
        const QStringList lines = QString::fromLocal8Bit(readAll(captured)).split('\n');
        QCOMPARE(lines.size(), 4); // three lines and the empty rest
        QVERIFY(lines.at(0).contains(kStamp));
        QCOMPARE(lines.at(0).mid(24), QStringLiteral("WARNING: x"));
        QCOMPARE(lines.at(1).mid(24), QStringLiteral("INFO: shown %1"));
        QCOMPARE(lines.at(2).mid(24), QStringLiteral("now visible"));
        QVERIFY(lines.at(2).contains(kStamp));
        QCOMPARE(lines.at(3), QString());
    }

    void serviceModeCreatesTheDirectoryAndAppends()
    {
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("not/yet/there/agent.log"));
        app::log::install(false, false, logFile);
        // Checked before anything is logged: install() makes the missing directories itself, and
        // does not leave them to the first message.
        QVERIFY(QFileInfo(QFileInfo(logFile).path()).isDir());
        qInfo().noquote() << "first";
        qDebug().noquote() << "dropped";
        qCritical().noquote() << "second";
        const QStringList lines = QString::fromUtf8(readAll(logFile)).split('\n');
        // Two lines and the empty rest after the last newline; the debug message is not among
        // them.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0).mid(24), QStringLiteral("INFO: first"));
        QCOMPARE(lines.at(1).mid(24), QStringLiteral("CRITICAL: second"));

        // A file moved away from outside is simply made anew.
        QVERIFY(QFile::rename(logFile, logFile + QStringLiteral(".old")));
        // Has to arrive in a new file at the old path. A handler that went on writing to the
        // descriptor of the renamed file would fail here.
        qInfo().noquote() << "third";
        QCOMPARE(QString::fromUtf8(readAll(logFile)).mid(24), QStringLiteral("INFO: third\n"));
    }

    // Critical and fatal messages go to both places, the lesser ones to the file alone.
    void serviceModeTellsStandardErrorWhatEndsTheAgent_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("onStandardError");
        QTest::newRow("debug") << int(QtDebugMsg) << false;
        QTest::newRow("info") << int(QtInfoMsg) << false;
        QTest::newRow("warning") << int(QtWarningMsg) << false;
        QTest::newRow("critical") << int(QtCriticalMsg) << true;
        QTest::newRow("fatal") << int(QtFatalMsg) << true;
    }

    void serviceModeTellsStandardErrorWhatEndsTheAgent()
    {
        QFETCH(int, type);
        QFETCH(bool, onStandardError);
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("agent.log"));
        const QString captured = dir.filePath(QStringLiteral("stderr"));
        {
            StderrToFile redirect(captured);
            // Debug is on, so that the debug row reaches the file too and the checks on it hold
            // for every row.
            app::log::install(false, true, logFile);
            // The handler itself, so that a fatal message does not abort here.
            const QtMessageHandler handler = qInstallMessageHandler(nullptr);
            handler(QtMsgType(type), QMessageLogContext(), QStringLiteral("the reason"));
        }
        const QByteArray inFile = readAll(logFile);
        QVERIFY(QString::fromUtf8(inFile).contains(kStamp));
        QVERIFY(inFile.endsWith("the reason\n"));
        // One newline means one line: the copy on standard error must not be written to the file a
        // second time.
        QCOMPARE(inFile.count('\n'), 1);
        // The same line, in the same format, or nothing.
        QCOMPARE(readAll(captured), onStandardError ? inFile : QByteArray());
    }

    // In console mode the log already is standard error, so the extra copy that service mode makes
    // of critical and fatal messages must not double them here.
    void consoleWritesWhatEndsTheAgentOnce()
    {
        QTemporaryDir dir;
        const QString captured = dir.filePath(QStringLiteral("stderr"));
        {
            StderrToFile redirect(captured);
            app::log::install(true, false, QString());
            const QtMessageHandler handler = qInstallMessageHandler(nullptr);
            handler(QtCriticalMsg, QMessageLogContext(), QStringLiteral("port taken"));
            handler(QtFatalMsg, QMessageLogContext(), QStringLiteral("gone"));
        }
        const QStringList lines = QString::fromLocal8Bit(readAll(captured)).split('\n');
        // Two messages and the empty rest; doubled lines would make it five.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0).mid(24), QStringLiteral("CRITICAL: port taken"));
        QCOMPARE(lines.at(1).mid(24), QStringLiteral("FATAL: gone"));
    }

    // The size is looked at before a line is written, and only a file above the limit is rotated.
    // The first message finds the file exactly at the limit and is appended, which takes it over;
    // the second finds it too large, moves it away and starts a new one.
    void rotatesOnlyAboveTenMebibytes()
    {
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("agent.log"));
        writeFile(logFile, app::log::kMaxLogBytes);
        app::log::install(false, false, logFile);

        qInfo().noquote() << "at the limit";
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("agent_*_*.log")}, QDir::Files),
                 QStringList());
        QVERIFY(QFileInfo(logFile).size() > app::log::kMaxLogBytes);

        // Taken before the second message, to show below that the old file was moved whole and did
        // not get that line.
        const qint64 fullSize = QFileInfo(logFile).size();
        qInfo().noquote() << "over it";
        const QStringList rotated =
            QDir(dir.path()).entryList({QStringLiteral("agent_*_*.log")}, QDir::Files);
        QCOMPARE(rotated.size(), 1);
        QVERIFY(rotated.first().contains(
            QRegularExpression(QStringLiteral(R"(^agent_\d{8}_\d{6}\.log$)"))));
        QCOMPARE(QFileInfo(dir.filePath(rotated.first())).size(), fullSize);
        const QString fresh = QString::fromUtf8(readAll(logFile));
        // The new file holds the message that set off the rotation and nothing else.
        QCOMPARE(fresh.mid(24), QStringLiteral("INFO: over it\n"));
    }

    // Four rotated files are there already and the rotation adds a fifth, so one has to go: the
    // one of 2020, the oldest by the stamp in its name. The files were all written just now, so
    // their modification times would not tell their age as the names do.
    void keepsFourRotatedFiles()
    {
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("agent.log"));
        const QStringList old = {"agent_20200101_000000.log", "agent_20210101_000000.log",
                                 "agent_20220101_000000.log", "agent_20230101_000000.log"};
        for (const QString& name : old)
            writeFile(dir.filePath(name), 10);
        // Near misses of the pattern, which the clean-up must leave alone: one underscore instead
        // of two, no stamp at all, and another log's prefix.
        for (const char* other : {"agent_notes.log", "agent.txt", "other_20190101_000000.log"})
            writeFile(dir.filePath(QLatin1String(other)), 10);
        // One byte above the limit, so that the first message rotates.
        writeFile(logFile, app::log::kMaxLogBytes + 1);

        app::log::install(false, false, logFile);
        qWarning().noquote() << "rotate now";

        // The stamps have a fixed width with the year first, so sorting by name is sorting by age
        // and the new file comes last.
        const QStringList rotated =
            QDir(dir.path()).entryList({QStringLiteral("agent_*_*.log")}, QDir::Files, QDir::Name);
        QCOMPARE(rotated.size(), 4);
        QCOMPARE(rotated.mid(0, 3), old.mid(1)); // the oldest went
        QVERIFY(rotated.at(3).startsWith(QStringLiteral("agent_20")));
        QVERIFY(!old.contains(rotated.at(3)));
        for (const char* other : {"agent_notes.log", "agent.txt", "other_20190101_000000.log"})
            QVERIFY2(QFile::exists(dir.filePath(QLatin1String(other))), other);
    }

    // Eight threads log 200 lines each at the same time. The count of 1,600 shows that none is
    // lost, and the pattern, anchored at both ends, that none is mixed with another.
    void linesFromManyThreadsStayWhole()
    {
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("threads.log"));
        app::log::install(false, false, logFile);
        constexpr int kThreads = 8;
        constexpr int kLines = 200;
        QList<QThread*> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The number is captured by value, as the loop variable changes while the thread runs.
            threads.append(QThread::create([t] {
                for (int i = 0; i < kLines; ++i)
                    qInfo().noquote() << QStringLiteral("thread %1 line %2 end").arg(t).arg(i);
            }));
            threads.last()->start();
        }
        for (QThread* thread : threads) {
            QVERIFY(thread->wait(30000));
            delete thread;
        }
        const QStringList lines =
            QString::fromUtf8(readAll(logFile)).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), kThreads * kLines);
        // A single digit is enough for the thread, as they are numbered 0 to 7.
        const QRegularExpression whole(QStringLiteral(
            R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} INFO: thread \d line \d+ end$)"));
        for (const QString& line : lines)
            QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
    }

    void defaultLogFile()
    {
        QCOMPARE(app::log::defaultLogFile(), QStringLiteral("/var/log/vistrellog"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
