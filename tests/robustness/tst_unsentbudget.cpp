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
constexpr int kSilent = 10000;
constexpr int kReaders = 3;
// Small enough that the system holds little for a client that never reads.
constexpr int kReceiveBuffer = 2048;
constexpr qint64 kMaxResidentBytes = 150 * 1024 * 1024;
// The agent's budget for the unsent data of all clients together.
constexpr qint64 kBudgetBytes = 64 * 1024 * 1024;
// Ticks watched once every silent client is in.
constexpr int kStalledTicks = 50;
// The crowd comes in as fast as the agent takes it; this long without one
// more handshake answered and it is stuck.
constexpr int kStalledMs = 30000;

// The first sample from `from` on that came late or out of turn, or empty:
// numbers must follow one another, stamps and arrivals be at most
// `slackMs` more than an interval apart. A reader shares the cores with the
// agent, so its arrivals wait their turn as the agent's ticks do; a stream
// the crowd holds up falls silent for longer, and the ticks watched must
// still come at a quarter of their pace at least.
QString lateSample(const QList<SampleReader::Received>& samples, qsizetype from, qint64 slackMs)
{
    for (qsizetype i = qMax<qsizetype>(from, 1); i < samples.size(); ++i) {
        const SampleReader::Received& before = samples.at(i - 1);
        const SampleReader::Received& now = samples.at(i);
        if (now.seq != before.seq + 1)
            return QStringLiteral("sample %1 followed by %2").arg(before.seq).arg(now.seq);
        const qint64 stampStep = now.stampMs - before.stampMs;
        const qint64 arrivalStep = now.arrivedMs - before.arrivedMs;
        if (stampStep > kIntervalMs + slackMs || arrivalStep > kIntervalMs + slackMs)
            return QStringLiteral("sample %1 stamped %2 ms and arrived %3 ms after sample %4")
                .arg(now.seq)
                .arg(stampStep)
                .arg(arrivalStep)
                .arg(before.seq);
    }
    return QString();
}

} // namespace

// Ten thousand clients that finish the handshake and never read: together
// they may make the agent hold no more than its budget for unsent data,
// and the clients that do read get every sample on time.
class TestUnsentBudget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!raiseOwnOpenFileLimit(kSilent + 2000))
            QSKIP("the descriptor limit here is too low for 10000 clients");
    }

    void silentCrowdCannotTakeTheMemoryOrTheStream()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString logFile = dir.filePath(QStringLiteral("agent.log"));
        const quint16 port = freePort();
        AgentProcess agent;
        QVERIFY(agent.startService(port, logFile,
                                   {"-i", QString::number(kIntervalMs), "-n", "100000",
                                    // The whole crowd comes from one address.
                                    "--max-clients-per-address", "0"}));
        QVERIFY2(agent.openFileLimit() >= kSilent + 100,
                 qPrintable(QStringLiteral("the agent may open only %1 descriptors")
                                .arg(agent.openFileLimit())));

        std::vector<std::unique_ptr<SampleReader>> readers;
        for (int i = 0; i < kReaders; ++i) {
            readers.push_back(std::make_unique<SampleReader>(port));
            QVERIFY(readers.back()->waitConnected());
        }
        QVERIFY(readers.front()->waitForMore(5, 10000));

        qint64 peak = agent.residentBytes();
        QVERIFY(peak > 0);
        const qint64 before = peak;
        auto watch = [&] {
            peak = qMax(peak, agent.residentBytes());
            return peak;
        };

        BurstClients silent(port, kSilent, kReceiveBuffer, false);
        QVERIFY2(waitWhileProgressing(
                     [&] {
                         watch();
                         return silent.upgraded() + silent.failed() >= kSilent;
                     },
                     [&] { return silent.upgraded() + silent.failed(); }, kStalledMs),
                 qPrintable(QStringLiteral("%1 upgraded, %2 failed")
                                .arg(silent.upgraded())
                                .arg(silent.failed())));
        QCOMPARE(silent.failed(), 0);
        const qint64 connected = peak;

        // Every silent client is in and leaves what it does not read to the
        // agent, until together they hold all the budget allows.
        const QByteArray reached =
            "WARNING: Unsent data of all clients reached its budget of 64 MiB";
        QElapsedTimer filling;
        filling.start();
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         watch();
                         return readWholeFile(logFile).contains(reached);
                     },
                     60000),
                 "the silent clients never filled the budget");
        const qint64 fillMs = filling.elapsed();
        const qint64 unreadAtFill = silent.unreadBytes();

        // The readers keep up while the crowd stays.
        std::vector<qsizetype> from;
        for (const auto& reader : readers)
            from.push_back(reader->samples().size());
        QVERIFY(QTest::qWaitFor(
            [&] {
                watch();
                return readers.back()->samples().size() >= from.back() + kStalledTicks;
            },
            kStalledTicks * kIntervalMs * 4));
        QVERIFY(agent.isRunning());

        qInfo().noquote() << "agent memory (KiB): before" << before / 1024 << "| all connected"
                          << connected / 1024 << "| peak" << peak / 1024 << "| budget filled"
                          << fillMs << "ms after all connected | bytes unread by the crowd then"
                          << unreadAtFill << "(-1: not summed yet) | now" << silent.unreadBytes();
        for (size_t i = 0; i < readers.size(); ++i) {
            const SampleReader& reader = *readers[i];
            qInfo().noquote() << "reader" << i << ": samples" << reader.samples().size()
                              << "longest stamp step" << reader.longestStampStepMs()
                              << "ms, longest arrival step" << reader.longestArrivalStepMs()
                              << "ms";
            // Nothing missed, ever; while the crowd stays, every sample on time.
            QVERIFY(reader.isConnected());
            const QString missed = reader.firstFault(1000 * kIntervalMs);
            QVERIFY2(missed.isEmpty(), qPrintable(missed));
            const QString late = lateSample(reader.samples(), from[i], kLateTickSlackMs);
            QVERIFY2(late.isEmpty(), qPrintable(late));
        }
        // Reached, and held but for what the kernel gave the crowd later: on
        // busy cores it fills some of their small windows only seconds after
        // the budget was reached, and what it takes is no longer the agent's
        // to hold. To leave the budget a quarter of it must have gone so, and
        // all that the crowd holds unread bounds that: while nobody reads, the
        // agent's count falls no other way.
        const QByteArray left = "INFO: Unsent data of all clients is within its budget again";
        const auto budgetLines = [&] {
            const QByteArray now = readWholeFile(logFile);
            QByteArray lines =
                QByteArray::number(
                    countLogged(now, "Client disconnected:", "clients disconnected")) +
                " clients disconnected; " + QByteArray::number(silent.unreadBytes()) +
                " bytes unread by the crowd; on the budget:\n";
            for (const QByteArray& line : now.split('\n')) {
                if (line.contains("budget"))
                    lines += line + '\n';
            }
            return lines;
        };
        const QByteArray log = readWholeFile(logFile);
        QVERIFY2(log.count(reached) <= log.count(left) + 1, budgetLines().constData());
        QVERIFY2(log.count(left) * (kBudgetBytes / 4) <= silent.unreadBytes(),
                 budgetLines().constData());
        // A crowd is summed up once its period ends.
        QTRY_COMPARE_WITH_TIMEOUT(
            countLogged(readWholeFile(logFile), "Client connected:", "clients connected"),
            qint64(kSilent + kReaders), 15000);
        QCOMPARE(
            countLogged(readWholeFile(logFile), "Client disconnected:", "clients disconnected"),
            qint64(0));
        if (kSanitizedAgent) {
            qInfo("memory not checked: a sanitized agent keeps freed memory in quarantine");
            return;
        }
        QVERIFY2(peak < kMaxResidentBytes,
                 qPrintable(QStringLiteral("%1 MiB resident").arg(peak / (1024 * 1024))));
    }
};

QTEST_GUILESS_MAIN(TestUnsentBudget)
#include "tst_unsentbudget.moc"
