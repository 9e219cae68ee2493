#include "agentprocess.h"
#include "freeport.h"
#include "samplereader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int kIntervalMs = 100;
constexpr int kCount = 25;

// The agent's port opens a moment after it starts; try until it answers.
std::unique_ptr<SampleReader> connectReader(quint16 port, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        auto reader = std::make_unique<SampleReader>(port);
        if (reader->waitConnected(1000))
            return reader;
    }
    return nullptr;
}

} // namespace

class TestLogFaults : public QObject
{
    Q_OBJECT

private slots:
    // Log lines that cannot be written are lost; nothing else is, not even
    // the last sample of the run.
    void samplingGoesOnWhenTheLogCannotBeWritten_data()
    {
        QTest::addColumn<QString>("logFile");
        QTest::newRow("full device") << QStringLiteral("/dev/full");
        QTest::newRow("parent is a regular file") << QStringLiteral("{tmp}/plain/agent.log");
        QTest::newRow("log path is a directory") << QStringLiteral("{tmp}");
        QTest::newRow("pseudo file system") << QStringLiteral("/proc/vistrel-robustness.log");
        // Writable, but a device that cannot seek, as /dev/full.
        QTest::newRow("null device") << QStringLiteral("/dev/null");
        QTest::newRow("writable, for comparison") << QStringLiteral("{tmp}/agent.log");
    }

    void samplingGoesOnWhenTheLogCannotBeWritten()
    {
        QFETCH(QString, logFile);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        {
            QFile plain(dir.filePath(QStringLiteral("plain")));
            QVERIFY(plain.open(QIODevice::WriteOnly));
        }
        logFile.replace(QLatin1String("{tmp}"), dir.path());

        const quint16 port = freePort();
        AgentProcess agent;
        QVERIFY(agent.start({"-b", "127.0.0.1", "-p", QString::number(port), "-i",
                             QString::number(kIntervalMs), "-n", QString::number(kCount),
                             "--verbose", "--log-file", logFile}));
        const std::unique_ptr<SampleReader> reader = connectReader(port, 10000);
        QVERIFY2(reader, "the agent never answered");
        QVERIFY(agent.waitForExit(30000));
        QCOMPARE(agent.exitCode(), 0);
        // No fallback to standard error, and nothing said about the log.
        QCOMPARE(agent.standardError(), QByteArray());

        const QList<SampleReader::Received>& samples = reader->samples();
        QVERIFY(samples.size() >= kCount / 2);
        QCOMPARE(samples.last().seq, qint64(kCount));
        const QString fault = reader->firstFault(kIntervalMs);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("plain/agent.log"))));
    }
};

QTEST_GUILESS_MAIN(TestLogFaults)
#include "tst_logfaults.moc"
