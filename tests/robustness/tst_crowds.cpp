#include "agentprocess.h"
#include "burstclients.h"
#include "freeport.h"
#include "loopbackcrowd.h"
#include "rawclient.h"
#include "samplereader.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int kIntervalMs = 200;
// Steps between time stamps are left alone: a loaded machine may delay a
// tick; what is checked is that no sample goes missing.
constexpr qint64 kSequenceOnly = 3600 * 1000;
constexpr int kCrowd = 10000;
constexpr int kSmallestCrowd = 1000;
constexpr int kSanitizedCrowd = 2000;
// Connections opened but not yet taken by the agent, at most: well inside
// the listen queue, so that no connect waits for a retry.
constexpr int kAhead = 2000;
constexpr int kChurnMs = 5000;
// Thousands open at once in the agent, yet inside its listen queue.
constexpr int kChurnBatch = kAhead;
// An agent this short of descriptors holds a little over a hundred clients.
constexpr int kLowLimit = 256;
constexpr int kRefusals = 20000;
constexpr int kRefusers = 4;
constexpr int kComings = 2000;
// Per-client lines a flood may leave, summaries included.
constexpr int kMostLines = 60;
// Bound on each wait: well past what any of it takes, short of a hang.
constexpr int kBoundMs = 20000;
// The agent closes a connection that sent nothing once its time for a request
// (10 s) is up. A crowd to be reset whole is what the agent takes within half
// that, up to its full size, with few enough waiting that it takes those in
// the other half too: however loaded the machine, all of it is held at the reset.
constexpr int kCrowdOpeningMs = 5000;
constexpr int kCrowdAhead = 500;

QByteArray metricsRequest()
{
    return QByteArrayLiteral("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

QByteArray foreignUpgrade(quint16 port)
{
    QByteArray request = handshakeRequest(port);
    request.insert(request.size() - 2, "Origin: https://bad.example\r\n");
    return request;
}

// One /metrics request on a connection of its own, on a thread, so that
// the readers on the event loop keep reading while it waits.
class Scrape
{
public:
    explicit Scrape(quint16 port)
        : thread([this, port] {
              RawClient client(port, 0, kBoundMs);
              if (client.send(metricsRequest()))
                  answer = client.readHttpAnswer(kBoundMs);
              done = true;
          })
    {
    }
    ~Scrape() { thread.join(); }

    bool isDone() const { return done; }
    // Once done: a figure of the exposition, or -1 when it has none.
    qint64 figure(const QByteArray& name) const
    {
        const qsizetype at = answer.indexOf("\n" + name + " ");
        if (at < 0)
            return -1;
        const qsizetype start = at + name.size() + 2;
        bool ok = false;
        const qint64 value = answer.mid(start, answer.indexOf('\n', start) - start).toLongLong(&ok);
        return ok ? value : -1;
    }
    // Once done.
    bool answered() const
    {
        return answer.startsWith("HTTP/1.1 200") && answer.contains("vistrel_samples_total");
    }

private:
    QByteArray answer;
    std::atomic<bool> done{false};
    std::thread thread;
};

// As many silent connections as the descriptor limits allow, up to kCrowd
// (kSanitizedCrowd for a sanitized agent);
// 0 when that is below kSmallestCrowd.
int crowdSizeAllowed()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    const qint64 hard = limit.rlim_max == RLIM_INFINITY ? qint64(1) << 30 : qint64(limit.rlim_max);
    // The agent keeps a sixteenth back for its files and a few dozen more
    // for itself; this side needs one for each and some of its own.
    // A sanitized agent takes connections several times slower: a crowd it
    // could not take whole within the time a connection has to send its
    // request would lose its first ones before the reset.
    const int most = kSanitizedAgent ? kSanitizedCrowd : kCrowd;
    const int allowed = int(qMin<qint64>(most, hard - hard / 16 - 256));
    if (allowed < kSmallestCrowd || !raiseOwnOpenFileLimit(quint64(allowed) + 256))
        return 0;
    return allowed;
}

QList<QByteArray> logLines(const QString& logFile)
{
    QList<QByteArray> lines = readWholeFile(logFile).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Clients of one kind the log accounts for: the lines of their own, and
// the numbers in the summaries; lines counts both kinds of line.
struct Accounted
{
    int clients = 0;
    int lines = 0;
};

Accounted accountedIn(const QString& logFile, const QByteArray& perClient, const QString& kind)
{
    // A kind of one word is of clients ("refused"); a longer one is named whole.
    const QString what = kind.contains(' ') ? kind : QStringLiteral("clients ") + kind;
    const QRegularExpression summary(
        QStringLiteral(R"(^\S+ \S+ INFO: (\d+) more %1 in the last 10 s$)").arg(what));
    Accounted accounted;
    for (const QByteArray& line : logLines(logFile)) {
        if (line.contains(perClient)) {
            ++accounted.clients;
            ++accounted.lines;
            continue;
        }
        const QRegularExpressionMatch match = summary.match(QString::fromUtf8(line));
        if (match.hasMatch()) {
            accounted.clients += match.captured(1).toInt();
            ++accounted.lines;
        }
    }
    return accounted;
}

int matchingLines(const QString& logFile, const QRegularExpression& pattern)
{
    int count = 0;
    for (const QByteArray& line : logLines(logFile))
        count += pattern.match(QString::fromUtf8(line)).hasMatch();
    return count;
}

// The agent on a port of its own, logging to a file in a directory of its
// own, and with a reader that reads once started withReader.
struct Served
{
    QTemporaryDir dir;
    const quint16 port = freePort();
    const QString logFile = dir.filePath(QStringLiteral("agent.log"));
    AgentProcess agent;
    std::unique_ptr<SampleReader> reader;
    // The agent's descriptors once the reader reads and a first scrape was
    // answered (it keeps the scrape's fixed kernel files open from then on).
    int baseline = -1;

    bool start(const QStringList& extra, bool withReader = true)
    {
        if (!dir.isValid() || !agent.startService(port, logFile, extra))
            return false;
        if (!withReader)
            return true;
        // Scraped before the reader connects: the scrape's connection is
        // closed on the agent's side by the time the reader has samples.
        {
            Scrape first(port);
            if (!QTest::qWaitFor([&] { return first.isDone(); }, 2 * kBoundMs) || !first.answered())
                return false;
        }
        reader = std::make_unique<SampleReader>(port);
        if (!reader->waitConnected() || !reader->waitForMore(3, 10000))
            return false;
        baseline = agent.openDescriptors();
        return baseline > 0;
    }
};

// After a crowd is gone: the reader gets samples, /metrics answers, the
// agent has closed every one of the crowd's connections, and the reader
// missed no sample.
void servesAsBefore(Served& served)
{
    QVERIFY2(served.reader->waitForMore(5, 3 * kBoundMs), "the reader got no more samples");
    Scrape scrape(served.port);
    QTRY_VERIFY_WITH_TIMEOUT(scrape.isDone(), 2 * kBoundMs);
    QVERIFY2(scrape.answered(), "/metrics gave no answer");
    QTRY_VERIFY_WITH_TIMEOUT(served.agent.openDescriptors() <= served.baseline, 3 * kBoundMs);
    QVERIFY(served.agent.isRunning());
    QVERIFY(served.reader->isConnected());
    const QString fault = served.reader->firstFault(kSequenceOnly);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

} // namespace

class TestCrowds : public QObject
{
    Q_OBJECT

private slots:
    // A crowd of connections that never sent a byte, reset all at once: the
    // reader misses nothing, the agent goes on answering, and every one of
    // them is closed on its side.
    void resettingACrowdCostsTheReaderNothing()
    {
        const int crowdSize = crowdSizeAllowed();
        if (crowdSize == 0)
            QSKIP("the descriptor limit here is too low for a crowd of 1000 connections");
        if (crowdSize < kCrowd)
            qInfo("the descriptor limit allows a crowd of %d connections only", crowdSize);
        Served served;
        QVERIFY(served.start({"-i", QString::number(kIntervalMs)}));
        LoopbackCrowd crowd(served.port);
        crowd.openPaced(
            crowdSize, [&] { return served.agent.openDescriptors() - served.baseline; },
            kCrowdAhead, kCrowdOpeningMs);
        QVERIFY2(crowd.size() >= kSmallestCrowd,
                 qPrintable(QStringLiteral("only %1 connections opened in %2 ms")
                                .arg(crowd.size())
                                .arg(kCrowdOpeningMs)));
        // Taken before the reset: all of them, or on busy cores, where the
        // first of a crowd of thousands reach their time to send a request
        // before the agent has taken the last, a crowd's worth still.
        const auto held = [&] { return served.agent.openDescriptors() - served.baseline; };
        const bool whole = QTest::qWaitFor([&] { return held() >= crowd.size(); }, kBoundMs);
        const int heldAtReset = held();
        QVERIFY2(
            heldAtReset >= kSmallestCrowd,
            qPrintable(QStringLiteral("the agent holds %1 descriptors, %2 before the crowd of %3")
                           .arg(served.agent.openDescriptors())
                           .arg(served.baseline)
                           .arg(crowd.size())));
        const int reset = crowd.resetAll();
        servesAsBefore(served);
        qInfo().noquote() << "crowd" << reset << "of" << crowdSize << "|" << heldAtReset
                          << (whole ? "held, all" : "held, not all") << "at the reset"
                          << "| reader: longest arrival step"
                          << served.reader->longestArrivalStepMs() << "ms";
    }

    // The agent's own count of its descriptors in /metrics, which it does
    // not list for every scrape beside many connections, is what the
    // system counts, beside a crowd and after it.
    void descriptorsCountedBesideACrowd()
    {
        constexpr int kCounted = 1000;
        if (!raiseOwnOpenFileLimit(kCounted + 256))
            QSKIP("the descriptor limit here is too low for a crowd of 1000");
        Served served;
        QVERIFY(served.start({"-i", QString::number(kIntervalMs)}));
        // The agent's own figure against the system's, taken right after the
        // scrape; the agent may open a file of its own for a moment.
        const auto countsAgree = [&](int* told, int* counted) {
            Scrape scrape(served.port);
            if (!QTest::qWaitFor([&] { return scrape.isDone(); }, 2 * kBoundMs))
                return false;
            *told = int(scrape.figure("process_open_fds"));
            *counted = served.agent.openDescriptors();
            return *told > 0 && qAbs(*told - *counted) <= 2;
        };
        int told = 0;
        int counted = 0;
        QVERIFY2(countsAgree(&told, &counted),
                 qPrintable(QStringLiteral("alone: %1 told, %2 open").arg(told).arg(counted)));
        {
            LoopbackCrowd crowd(served.port);
            crowd.openPaced(
                kCounted, [&] { return served.agent.openDescriptors() - served.baseline; }, kAhead,
                kBoundMs);
            QCOMPARE(crowd.size(), kCounted);
            QTRY_VERIFY_WITH_TIMEOUT(served.agent.openDescriptors() >= served.baseline + kCounted,
                                     kBoundMs);
            for (int i = 0; i < 3; ++i)
                QVERIFY2(countsAgree(&told, &counted),
                         qPrintable(QStringLiteral("beside %1: %2 told, %3 open")
                                        .arg(kCounted)
                                        .arg(told)
                                        .arg(counted)));
            crowd.resetAll();
        }
        QTRY_VERIFY_WITH_TIMEOUT(served.agent.openDescriptors() <= served.baseline, 3 * kBoundMs);
        QVERIFY2(countsAgree(&told, &counted),
                 qPrintable(QStringLiteral("after: %1 told, %2 open").arg(told).arg(counted)));
    }

    // Connections opened and reset in a loop as fast as one thread can,
    // next to a reader.
    void churnCostsTheReaderNothing()
    {
        if (!raiseOwnOpenFileLimit(kAhead + 256))
            QSKIP("the descriptor limit here is too low for the churn");
        Served served;
        QVERIFY(served.start({"-i", QString::number(kIntervalMs)}));
        std::atomic<bool> churnDone{false};
        std::atomic<int> churned{0};
        std::thread churn([&] {
            QElapsedTimer clock;
            clock.start();
            LoopbackCrowd crowd(served.port);
            while (clock.elapsed() < kChurnMs) {
                crowd.open(kChurnBatch);
                churned += crowd.resetAll();
            }
            churnDone = true;
        });
        const bool ended = QTest::qWaitFor([&] { return churnDone.load(); }, kChurnMs + kBoundMs);
        churn.join();
        QVERIFY(ended);
        QVERIFY(churned > 0);
        servesAsBefore(served);
        qInfo().noquote() << "churned" << churned << "connections in" << kChurnMs
                          << "ms | reader: longest arrival step"
                          << served.reader->longestArrivalStepMs() << "ms";
    }

    // Connections that do nothing fill the agent's descriptors; new clients
    // are still served, at the cost of the oldest of those, and never of a
    // WebSocket client that reads.
    void newClientsAreServedWhenDescriptorsRunShort_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("answered");
        QTest::newRow("idle after one scrape") << metricsRequest() << true;
        QTest::newRow("unfinished request") << QByteArrayLiteral("GET /metr") << false;
    }

    void newClientsAreServedWhenDescriptorsRunShort()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, answered);
        if (kSanitizedAgent)
            QSKIP("the sanitizer runtime itself fails when descriptors run out");
        Served served;
        served.agent.setOpenFileLimit(kLowLimit);
        QVERIFY(served.start({"-i", QString::number(kIntervalMs)}));
        QCOMPARE(served.agent.openFileLimit(), qint64(kLowLimit));
        const quint16 port = served.port;
        AgentProcess& agent = served.agent;
        SampleReader& reader = *served.reader;
        const int baseline = served.baseline;

        // As many as there are descriptors: more than the agent can hold.
        // Answered ones stop at the first the agent does not answer.
        std::vector<std::unique_ptr<RawClient>> crowd;
        for (int i = 0; i < kLowLimit; ++i) {
            auto client = std::make_unique<RawClient>(port, 0, 2000);
            if (!client->isConnected() || !client->send(request))
                break;
            const bool refused =
                answered && !client->readHttpAnswer(2000).startsWith("HTTP/1.1 200");
            crowd.push_back(std::move(client));
            if (refused)
                break;
            QCoreApplication::processEvents();
        }
        QTest::qWait(500);
        const int held = agent.openDescriptors() - baseline;
        qInfo().noquote() << crowd.size() << "connections opened, the agent holds" << held;
        QVERIFY(held > 0);

        Scrape scrape(port);
        QTRY_VERIFY_WITH_TIMEOUT(scrape.isDone(), 2 * kBoundMs);
        QVERIFY2(scrape.answered(),
                 qPrintable(QStringLiteral("a new scraper got no answer while %1 connections "
                                           "held the agent's descriptors")
                                .arg(held)));
        // Room was made by closing as many as needed, not by waiting for
        // the crowd's time to run out.
        std::vector<bool> closed;
        for (const auto& client : crowd)
            closed.push_back(client->closedByPeer());
        const int stillOpen = int(std::count(closed.begin(), closed.end(), false));
        QVERIFY2(stillOpen >= held * 3 / 4,
                 qPrintable(QStringLiteral("only %1 of the crowd's connections are open when the "
                                           "new scraper is answered; the agent held %2")
                                .arg(stillOpen)
                                .arg(held)));

        SampleReader newcomer(port);
        QVERIFY2(newcomer.waitConnected(kBoundMs), "a new reader got no hello");
        QVERIFY2(newcomer.waitForMore(3, kBoundMs), "a new reader got no samples");

        // The oldest went first.
        closed.clear();
        for (const auto& client : crowd)
            closed.push_back(client->closedByPeer());
        const auto firstOpen = std::find(closed.begin(), closed.end(), false);
        const auto closedLater = std::find(firstOpen, closed.end(), true);
        QVERIFY2(closedLater == closed.end(),
                 qPrintable(QStringLiteral("connection %1 was closed while the older %2 is open")
                                .arg(closedLater - closed.begin())
                                .arg(firstOpen - closed.begin())));

        // The reader that was there all along was never closed and missed nothing.
        QVERIFY(reader.waitForMore(3, kBoundMs));
        QVERIFY(reader.isConnected());
        const QString fault = reader.firstFault(kSequenceOnly);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QVERIFY(agent.isRunning());
    }

    // WebSocket clients that never read, more than the agent can hold: a
    // new scraper and a page are still answered, the clients past the room
    // kept for plain requests, or past what one address may have, get 503,
    // and the log sums the refusals up and says little of pauses.
    void silentClientsLeaveRoomForScrapesAndPages_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<bool>("streamFromElsewhere"); // another address gets a stream too
        QTest::newRow("clients per address limited") << QStringList() << true;
        QTest::newRow("no limit per address")
            << QStringList{"--max-clients-per-address", "0"} << false;
    }

    void silentClientsLeaveRoomForScrapesAndPages()
    {
        QFETCH(QStringList, extra);
        QFETCH(bool, streamFromElsewhere);
        if (kSanitizedAgent)
            QSKIP("the sanitizer runtime itself fails when descriptors run out");
        Served served;
        served.agent.setOpenFileLimit(kLowLimit);
        QVERIFY(served.start(QStringList{"-i", QString::number(kIntervalMs)} + extra));
        const quint16 port = served.port;

        // Each is answered at once: upgraded, or refused and closed.
        BurstClients silent(port, kLowLimit, 4096, false);
        QVERIFY2(QTest::qWaitFor([&] { return silent.upgraded() + silent.failed() >= kLowLimit; },
                                 kBoundMs),
                 qPrintable(QStringLiteral("%1 upgraded, %2 refused, the rest unanswered")
                                .arg(silent.upgraded())
                                .arg(silent.failed())));
        qInfo().noquote() << silent.upgraded() << "silent clients upgraded," << silent.failed()
                          << "refused";
        QVERIFY(silent.upgraded() > 0);
        QVERIFY(silent.failed() > 0);

        for (int i = 0; i < 3; ++i) {
            Scrape scrape(port);
            QTRY_VERIFY_WITH_TIMEOUT(scrape.isDone(), 2 * kBoundMs);
            QVERIFY2(scrape.answered(), "a new scraper got no answer beside the silent clients");
        }
        RawClient page(port, 0, kBoundMs, "127.0.0.2");
        QVERIFY(page.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        QVERIFY(page.readHttpAnswer(kBoundMs).startsWith("HTTP/1.1 200 OK"));
        RawClient stream(port, 0, kBoundMs, "127.0.0.2");
        QCOMPARE(stream.handshake(port), streamFromElsewhere);

        // The reader that was there all along missed nothing.
        QVERIFY(served.reader->waitForMore(3, kBoundMs));
        const QString fault = served.reader->firstFault(kSequenceOnly);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

        // Every one turned away is in the log: refused, or closed unfinished
        // to make room while the last slots filled.
        const int turnedAway = silent.failed() + (streamFromElsewhere ? 0 : 1);
        const auto accounted = [&] {
            return accountedIn(served.logFile, "INFO: Refused a client from",
                               QStringLiteral("refused"))
                       .clients +
                   accountedIn(served.logFile, "INFO: Closed the connection from",
                               QStringLiteral("connections closed to make room"))
                       .clients;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(
            accounted() >= turnedAway,
            qPrintable(
                QStringLiteral("%1 turned away, %2 in the log").arg(turnedAway).arg(accounted())),
            25000);
        const Accounted refused =
            accountedIn(served.logFile, "INFO: Refused a client from", QStringLiteral("refused"));
        QVERIFY(refused.clients > 0);
        QVERIFY2(refused.lines <= kMostLines,
                 qPrintable(QStringLiteral("%1 lines about refusals").arg(refused.lines)));
        const QRegularExpression pauses(
            QStringLiteral("Not accepting more WebSocket clients|Accepting WebSocket clients "
                           "again|more (pauses|resumptions) (in|of) accepting"));
        const int pauseLines = matchingLines(served.logFile, pauses);
        QVERIFY2(pauseLines <= 2 * kMostLines,
                 qPrintable(QStringLiteral("%1 lines about pauses").arg(pauseLines)));
        QVERIFY(served.agent.isRunning());
    }

    // Refusals come one line each at an ordinary rate; a flood of them
    // leaves a few lines that count them all, and the start-up lines stay.
    void refusalsInAFloodAreSummarised()
    {
        Served served;
        QVERIFY(served.start({"-i", "1000", "--allow-origin", "https://ok.example"}, false));
        const QString& logFile = served.logFile;
        const quint16 port = served.port;
        const QList<QByteArray> startup = logLines(logFile);
        QVERIFY(!startup.isEmpty());
        const QByteArray request = foreignUpgrade(port);

        constexpr int kFew = 3;
        for (int i = 0; i < kFew; ++i) {
            RawClient client(port);
            QVERIFY(client.send(request));
            QVERIFY(client.readUntilClosed() > 0);
        }
        const QRegularExpression refusedLine(
            QStringLiteral(R"(^\S+ \S+ INFO: Refused a client from 127\.0\.0\.1:\d+ : )"
                           R"(origin https://bad\.example is not allowed$)"));
        QTRY_COMPARE_WITH_TIMEOUT(matchingLines(logFile, refusedLine), kFew, kBoundMs);

        std::atomic<int> claimed{0};
        std::atomic<int> refused{0};
        std::atomic<int> unanswered{0};
        std::atomic<int> running{kRefusers};
        std::vector<std::thread> refusers;
        QElapsedTimer clock;
        clock.start();
        for (int t = 0; t < kRefusers; ++t) {
            refusers.emplace_back([&] {
                while (claimed++ < kRefusals && clock.elapsed() < 3 * kBoundMs) {
                    RawClient client(port);
                    if (client.send(request) && client.readUntilClosed() > 0)
                        ++refused;
                    else
                        ++unanswered;
                }
                --running;
            });
        }
        const bool ended = QTest::qWaitFor([&] { return running == 0; }, 4 * kBoundMs);
        for (std::thread& refuser : refusers)
            refuser.join();
        QVERIFY(ended);
        const qint64 floodMs = clock.elapsed();
        QCOMPARE(unanswered.load(), 0);
        QCOMPARE(refused.load(), kRefusals);

        // A period's summary comes when its ten seconds are over.
        QTRY_COMPARE_WITH_TIMEOUT(
            accountedIn(logFile, "INFO: Refused a client from", QStringLiteral("refused")).clients,
            kRefusals + kFew, 25000);
        const Accounted accounted =
            accountedIn(logFile, "INFO: Refused a client from", QStringLiteral("refused"));
        const QList<QByteArray> lines = logLines(logFile);
        qInfo().noquote() << kRefusals << "refusals in" << floodMs << "ms left" << lines.size()
                          << "lines," << accounted.lines << "of them about refusals";
        QVERIFY2(accounted.lines <= kMostLines,
                 qPrintable(QStringLiteral("%1 lines about refusals").arg(accounted.lines)));
        QVERIFY2(lines.size() <= startup.size() + kMostLines,
                 qPrintable(QStringLiteral("%1 lines in the log").arg(lines.size())));
        QCOMPARE(lines.mid(0, startup.size()), startup);
        QVERIFY(QDir(served.dir.path()).entryList(QDir::Files) == QStringList{"agent.log"});
    }

    // The same for WebSocket clients that come and go in a crowd.
    void comingsAndGoingsInAFloodAreSummarised()
    {
        if (!raiseOwnOpenFileLimit(kComings + 256))
            QSKIP("the descriptor limit here is too low for a burst of 2000 clients");
        Served served;
        // The whole burst comes from one address.
        QVERIFY(served.start({"-i", "1000", "--max-clients-per-address", "0"}, false));
        const QString& logFile = served.logFile;
        const quint16 port = served.port;

        constexpr int kFew = 3;
        {
            std::vector<std::unique_ptr<SampleReader>> few;
            for (int i = 0; i < kFew; ++i) {
                few.push_back(std::make_unique<SampleReader>(port));
                QVERIFY(few.back()->waitConnected());
            }
            const QRegularExpression connected(QStringLiteral(
                R"(^\S+ \S+ INFO: Client connected: 127\.0\.0\.1:\d+ \( \d connected \)$)"));
            QTRY_COMPARE_WITH_TIMEOUT(matchingLines(logFile, connected), kFew, kBoundMs);
        }
        const QRegularExpression disconnected(QStringLiteral(
            R"(^\S+ \S+ INFO: Client disconnected: 127\.0\.0\.1:\d+ \( \d connected \)$)"));
        QTRY_COMPARE_WITH_TIMEOUT(matchingLines(logFile, disconnected), kFew, kBoundMs);

        {
            BurstClients burst(port, kComings);
            QVERIFY(QTest::qWaitFor([&] { return burst.upgraded() + burst.failed() >= kComings; },
                                    3 * kBoundMs));
            QCOMPARE(burst.failed(), 0);
            burst.closeAll();
            QVERIFY(QTest::qWaitFor([&] { return burst.isDone(); }, kBoundMs));
        }
        QTRY_COMPARE_WITH_TIMEOUT(
            accountedIn(logFile, "INFO: Client connected:", QStringLiteral("connected")).clients,
            kComings + kFew, 25000);
        QTRY_COMPARE_WITH_TIMEOUT(
            accountedIn(logFile, "INFO: Client disconnected:", QStringLiteral("disconnected"))
                .clients,
            kComings + kFew, 25000);
        const int connectedLines =
            accountedIn(logFile, "INFO: Client connected:", QStringLiteral("connected")).lines;
        const int disconnectedLines =
            accountedIn(logFile, "INFO: Client disconnected:", QStringLiteral("disconnected"))
                .lines;
        qInfo().noquote() << kComings << "clients came and went:" << connectedLines
                          << "lines about comings," << disconnectedLines << "about goings";
        QVERIFY2(connectedLines <= kMostLines,
                 qPrintable(QStringLiteral("%1 lines about comings").arg(connectedLines)));
        QVERIFY2(disconnectedLines <= kMostLines,
                 qPrintable(QStringLiteral("%1 lines about goings").arg(disconnectedLines)));
    }
};

QTEST_GUILESS_MAIN(TestCrowds)
#include "tst_crowds.moc"
