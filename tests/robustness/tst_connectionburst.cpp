#include "agentprocess.h"
#include "burstclients.h"
#include "freeport.h"
#include "progresswait.h"
#include "samplereader.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int kIntervalMs = 100;
constexpr int kBurst = 2000;
// A burst comes in as fast as the agent takes it; this long without one more
// handshake answered and it is stuck.
constexpr int kStalledMs = 30000;
// What the agent needs besides its clients: standard streams, the
// listening socket, the log file, Qt's own.
constexpr int kSpareDescriptors = 64;

// Connected and disconnected clients, each line or summed up as a crowd.
qint64 connectedIn(const QByteArray& log)
{
    return countLogged(log, "Client connected:", "clients connected");
}

qint64 disconnectedIn(const QByteArray& log)
{
    return countLogged(log, "Client disconnected:", "clients disconnected");
}

} // namespace

class TestConnectionBurst : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!raiseOwnOpenFileLimit(2 * kBurst + 4 * kSpareDescriptors))
            QSKIP("the descriptor limit here is too low for a burst of 2000 connections");
    }

    // Two bursts, so that memory the allocator keeps after the first can be
    // told from memory that grows with every burst.
    void agentSurvivesBurstsAndGivesBackTheMemory()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString logFile = dir.filePath(QStringLiteral("agent.log"));
        const quint16 port = freePort();
        AgentProcess agent;
        QVERIFY(agent.startService(port, logFile,
                                   {"-i", QString::number(kIntervalMs), "-n", "1500",
                                    // The whole burst comes from one address.
                                    "--max-clients-per-address", "0"}));
        QVERIFY2(agent.openFileLimit() >= kBurst + kSpareDescriptors,
                 qPrintable(QStringLiteral("the agent may open only %1 descriptors")
                                .arg(agent.openFileLimit())));

        SampleReader reader(port);
        QVERIFY(reader.waitConnected());
        QVERIFY(reader.waitForMore(10, 10000));
        const qint64 before = agent.residentBytes();
        QVERIFY(before > 0);

        qint64 peaks[2] = {};
        qint64 afters[2] = {};
        for (int round = 0; round < 2; ++round) {
            {
                BurstClients burst(port, kBurst);
                QVERIFY(waitWhileProgressing(
                    [&] { return burst.upgraded() + burst.failed() >= kBurst; },
                    [&] { return burst.upgraded() + burst.failed(); }, kStalledMs));
                QCOMPARE(burst.failed(), 0);
                QTRY_COMPARE_WITH_TIMEOUT(connectedIn(readWholeFile(logFile)),
                                          qint64((round + 1) * kBurst + 1), 30000);
                QVERIFY(reader.waitForMore(5, 10000));
                peaks[round] = agent.residentBytes();
                burst.closeAll();
                QVERIFY(QTest::qWaitFor([&] { return burst.isDone(); }, 10000));
            }
            QTRY_COMPARE_WITH_TIMEOUT(disconnectedIn(readWholeFile(logFile)),
                                      qint64((round + 1) * kBurst), 30000);
            // A few ticks for the deferred deletes of the sockets.
            QVERIFY(reader.waitForMore(10, 10000));
            afters[round] = agent.residentBytes();
            QVERIFY(agent.isRunning());
        }

        qInfo().noquote() << "agent memory (KiB): before" << before / 1024 << "| burst 1 peak"
                          << peaks[0] / 1024 << "after" << afters[0] / 1024 << "| burst 2 peak"
                          << peaks[1] / 1024 << "after" << afters[1] / 1024;
        qInfo().noquote() << "reader: samples" << reader.samples().size() << "longest stamp step"
                          << reader.longestStampStepMs() << "ms";

        // The reader missed nothing (a burst may delay a tick; it loses none).
        const QString fault = reader.firstFault(1000 * kIntervalMs);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        if (kSanitizedAgent) {
            qInfo("memory not checked: a sanitized agent keeps freed memory in quarantine");
            return;
        }
        // Near its level before: within 8 MiB after the first burst (what the
        // allocator keeps), and no further growth from the second.
        QVERIFY2(
            afters[0] - before < 8 * 1024 * 1024,
            qPrintable(
                QStringLiteral("%1 KiB more after the burst").arg((afters[0] - before) / 1024)));
        QVERIFY2(afters[1] - afters[0] < 2 * 1024 * 1024,
                 qPrintable(QStringLiteral("%1 KiB more after the second burst")
                                .arg((afters[1] - afters[0]) / 1024)));
    }

    // More clients than descriptors: the agent turns those past its room
    // away with 503, short of its limit, instead of retrying a failing
    // accept without pause, and takes new clients once the others are gone.
    void runningOutOfDescriptorsDoesNotStopAccepting()
    {
        if (kSanitizedAgent)
            QSKIP("the sanitizer runtime itself fails when descriptors run out");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString logFile = dir.filePath(QStringLiteral("agent.log"));
        const quint16 port = freePort();
        AgentProcess agent;
        constexpr int kLimit = 64;
        agent.setOpenFileLimit(kLimit);
        QVERIFY(agent.startService(
            port, logFile,
            {"-i", QString::number(kIntervalMs), "-n", "600", "--max-clients-per-address", "0"}));
        QCOMPARE(agent.openFileLimit(), qint64(kLimit));
        const int idle = agent.openDescriptors();

        {
            BurstClients burst(port, 3 * kLimit);
            // Those beyond the room for clients are turned away at once.
            QTRY_VERIFY_WITH_TIMEOUT(burst.upgraded() + burst.failed() >= 3 * kLimit, 20000);
            QVERIFY(burst.upgraded() >= kLimit / 2);
            QVERIFY(burst.failed() > 0);
            QTRY_VERIFY_WITH_TIMEOUT(
                readWholeFile(logFile).contains("clients are connected, as many as there is room "
                                                "for"),
                20000);
            QVERIFY(agent.openDescriptors() < kLimit);
            // Idle while full: a second of the agent's time, not a busy loop.
            const double before = agent.cpuSeconds();
            QTest::qWait(2000);
            const double used = agent.cpuSeconds() - before;
            QVERIFY2(before >= 0 && used < 1.0, qPrintable(QStringLiteral("%1 s").arg(used)));
            burst.closeAll();
            QVERIFY(QTest::qWaitFor([&] { return burst.isDone(); }, 10000));
        }
        QTRY_VERIFY_WITH_TIMEOUT(agent.openDescriptors() <= idle + 2, 20000);

        SampleReader reader(port);
        QVERIFY2(reader.waitConnected(15000), "the agent no longer takes new clients");
        QVERIFY(reader.waitForMore(3, 10000));
        QVERIFY(agent.isRunning());
    }
};

QTEST_GUILESS_MAIN(TestConnectionBurst)
#include "tst_connectionburst.moc"
