#include "agentprocess.h"
#include "freeport.h"
#include "rawclient.h"
#include "samplereader.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kIntervalMs = 100;
// How long the misbehaving clients keep at it; each loop is also bounded in count.
constexpr qint64 kPhaseMs = 8000;
// What one oversized sender streams at most.
constexpr qint64 kOversizedBytes = 256LL * 1024 * 1024;
// The oversized messages announce this many bytes.
constexpr quint64 kAnnouncedBytes = 400ULL * 1000 * 1000;

// Clients that break the rules, each kind on a thread of its own, all at the
// same time. Stopped and joined by the destructor however the test ends.
class HostileCrowd
{
public:
    explicit HostileCrowd(quint16 agentPort) : port(agentPort) { clock.start(); }
    ~HostileCrowd() { stop(); }

    void run(std::function<void()> behaviour)
    {
        ++running;
        threads.emplace_back([this, behaviour = std::move(behaviour)] {
            behaviour();
            --running;
        });
    }

    bool keepGoing() const { return !stopping && clock.elapsed() < kPhaseMs; }
    bool finished() const { return running == 0; }

    void stop()
    {
        stopping = true;
        for (std::thread& thread : threads) {
            if (thread.joinable())
                thread.join();
        }
        threads.clear();
    }

    const quint16 port;
    std::atomic<qint64> churned{0};
    std::atomic<qint64> dropped{0};
    std::atomic<qint64> chattered{0};
    std::atomic<qint64> oversizedSent[3] = {{0}, {0}, {0}};
    std::atomic<qint64> oversizedRounds[3] = {{0}, {0}, {0}};
    std::atomic<qint64> headerBytesSent{0};
    std::atomic<qint64> headerRounds{0};

private:
    QElapsedTimer clock;
    std::atomic<bool> stopping{false};
    std::atomic<int> running{0};
    std::vector<std::thread> threads;
};

// Connects and disconnects in a tight loop, half of the time after the
// handshake, half before it.
void churn(HostileCrowd& crowd)
{
    for (int i = 0; i < 100000 && crowd.keepGoing(); ++i) {
        RawClient client(crowd.port);
        if (i % 2 == 0)
            client.handshake(crowd.port);
        ++crowd.churned;
    }
}

// Hangs up in the middle of a frame (header or payload), with a close or a reset.
void dropMidFrame(HostileCrowd& crowd)
{
    for (int i = 0; i < 20000 && crowd.keepGoing(); ++i) {
        RawClient client(crowd.port);
        if (!client.handshake(crowd.port))
            continue;
        const QByteArray whole = frame(Opcode::Text, QByteArray(3000, 'x'));
        client.send(whole.left(i % 3 == 0 ? 1 : 700));
        if (i % 2 == 0)
            client.reset();
        ++crowd.dropped;
    }
}

// Says things the agent does not expect: text, binary, pings, a fragmented
// message, invalid UTF-8, then a close frame or just a hang-up.
void chatter(HostileCrowd& crowd)
{
    for (int i = 0; i < 10000 && crowd.keepGoing(); ++i) {
        RawClient client(crowd.port);
        if (!client.handshake(crowd.port))
            continue;
        QByteArray burst;
        for (int k = 0; k < 20; ++k) {
            burst +=
                frame(Opcode::Text, "{\"type\":\"subscribe\",\"k\":" + QByteArray::number(k) + "}");
            burst += frame(Opcode::Binary, QByteArray(1000, char(k)));
            burst += frame(Opcode::Ping, "are you there");
        }
        burst += frame(Opcode::Text, "part one,", false);
        burst += frame(Opcode::Continuation, " part two,", false);
        burst += frame(Opcode::Continuation, " the end");
        burst += frame(Opcode::Text, QByteArray("\xff\xfe broken \xc3", 12));
        client.send(burst);
        if (i % 2 == 0)
            client.send(frame(Opcode::Close, QByteArray("\x03\xe8", 2)));
        ++crowd.chattered;
    }
}

// Announces a message of hundreds of megabytes and streams it for as long
// as the agent takes it: one huge frame, or many frames each below the
// frame limit that together make one huge message. When the agent hangs
// up, starts again, up to a total.
void oversized(HostileCrowd& crowd, int variant)
{
    const QByteArray chunk(1024 * 1024, 'a');
    QByteArray fragments;
    for (int k = 0; k < 16; ++k) {
        fragments += frameHeader(Opcode::Continuation, 60000, false);
        fragments += QByteArray(60000, 'b');
    }
    for (int round = 0; round < 200 && crowd.keepGoing(); ++round) {
        RawClient client(crowd.port);
        if (!client.handshake(crowd.port))
            continue;
        ++crowd.oversizedRounds[variant];
        if (variant == 0)
            client.send(frameHeader(Opcode::Binary, kAnnouncedBytes));
        else if (variant == 1)
            client.send(frameHeader(Opcode::Text, kAnnouncedBytes));
        else
            client.send(frameHeader(Opcode::Binary, 0, false));
        const QByteArray& piece = variant < 2 ? chunk : fragments;
        while (crowd.oversizedSent[variant] < kOversizedBytes && crowd.keepGoing()) {
            if (!client.send(piece))
                break;
            crowd.oversizedSent[variant] += piece.size();
        }
    }
}

// An opening handshake whose header never ends.
void endlessHeader(HostileCrowd& crowd)
{
    const QByteArray line = "X-Padding: " + QByteArray(4000, 'p') + "\r\n";
    for (int round = 0; round < 200 && crowd.keepGoing(); ++round) {
        RawClient client(crowd.port);
        if (!client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"))
            continue;
        ++crowd.headerRounds;
        while (crowd.headerBytesSent < kOversizedBytes && crowd.keepGoing()) {
            if (!client.send(line))
                break;
            crowd.headerBytesSent += line.size();
        }
    }
}

} // namespace

class TestHostileClients : public QObject
{
    Q_OBJECT

private slots:
    void readersGetEverySampleWhileOthersMisbehave()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const quint16 port = freePort();
        AgentProcess agent;
        QVERIFY(agent.startService(port, dir.filePath(QStringLiteral("agent.log")),
                                   {"-i", QString::number(kIntervalMs), "-n", "900"}));

        std::vector<std::unique_ptr<SampleReader>> readers;
        for (int i = 0; i < 3; ++i) {
            readers.push_back(std::make_unique<SampleReader>(port));
            QVERIFY(readers.back()->waitConnected());
        }
        QVERIFY(readers.front()->waitForMore(10, 10000));
        const qint64 baseline = agent.residentBytes();
        QVERIFY(baseline > 0);

        // Clients that connect and never read, before or after the
        // handshake, and clients that never finish the handshake.
        std::vector<std::unique_ptr<RawClient>> silent;
        for (int i = 0; i < 8; ++i) {
            silent.push_back(std::make_unique<RawClient>(port, 4096));
            QVERIFY(silent.back()->isConnected());
            if (i % 2 == 0)
                QVERIFY(silent.back()->handshake(port));
            else
                QVERIFY(silent.back()->send(handshakeRequest(port)));
        }
        for (int i = 0; i < 40; ++i) {
            silent.push_back(std::make_unique<RawClient>(port));
            QVERIFY(silent.back()->isConnected());
            if (i % 4 == 0)
                silent.back()->send(handshakeRequest(port).left(30));
        }

        qint64 peak = baseline;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] { peak = qMax(peak, agent.residentBytes()); });
        watch.start(20);

        const qsizetype before = readers.front()->samples().size();
        HostileCrowd crowd(port);
        crowd.run([&] { churn(crowd); });
        crowd.run([&] { dropMidFrame(crowd); });
        crowd.run([&] { chatter(crowd); });
        for (int variant = 0; variant < 3; ++variant)
            crowd.run([&crowd, variant] { oversized(crowd, variant); });
        crowd.run([&] { endlessHeader(crowd); });
        crowd.run([&] { endlessHeader(crowd); });
        QVERIFY(QTest::qWaitFor([&] { return crowd.finished(); }, 40000));
        crowd.stop();
        QVERIFY(readers.front()->waitForMore(10, 10000));
        watch.stop();
        peak = qMax(peak, agent.residentBytes());
        QVERIFY(agent.isRunning());

        qInfo().noquote() << "churned" << crowd.churned << "dropped mid-frame" << crowd.dropped
                          << "chattered" << crowd.chattered;
        qInfo().noquote() << "oversized bytes taken: one frame" << crowd.oversizedSent[0]
                          << "text frame" << crowd.oversizedSent[1] << "fragments"
                          << crowd.oversizedSent[2] << "endless header" << crowd.headerBytesSent;
        qInfo().noquote() << "connections: oversized" << crowd.oversizedRounds[0]
                          << crowd.oversizedRounds[1] << crowd.oversizedRounds[2]
                          << "endless header" << crowd.headerRounds;
        qInfo().noquote() << "agent memory: before" << baseline / 1024 << "KiB, peak" << peak / 1024
                          << "KiB";
        for (const auto& reader : readers) {
            qInfo().noquote() << "reader: samples" << reader->samples().size()
                              << "longest stamp step" << reader->longestStampStepMs()
                              << "ms, longest arrival step" << reader->longestArrivalStepMs()
                              << "ms";
        }

        // The phase lasted several seconds of ticks, and every reader saw all of them on time.
        QVERIFY(readers.front()->samples().size() - before >= 30);
        for (const auto& reader : readers) {
            const QString fault = reader->firstFault(kIntervalMs);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
        if (kSanitizedAgent) {
            qInfo("memory not checked: a sanitized agent keeps freed memory in quarantine");
            return;
        }
        // Eight stalled clients may hold a little over a mebibyte each; a
        // held oversized message would be hundreds.
        QVERIFY2(peak - baseline < 40 * 1024 * 1024,
                 qPrintable(QStringLiteral("memory grew by %1 KiB").arg((peak - baseline) / 1024)));
    }
};

QTEST_GUILESS_MAIN(TestHostileClients)
#include "tst_hostileclients.moc"
