#include "app/run.h"
#include "app/vistrel.h"
#include "freeport.h"
#include "logcapture.h"
#include "metricsscrape.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <QWebSocket>
#include <QtTest>

namespace {

struct Calls
{
    int hostInfo = 0;
    int collect = 0;
    // When each collection began, on `clock`.
    QElapsedTimer clock;
    QList<qint64> at;

    Calls() { clock.start(); }
    qint64 sinceLast() const { return at.isEmpty() ? -1 : clock.elapsed() - at.last(); }
};

// A collector that counts its calls and can take its time. A sample
// carries its call's number as the process count, and the milliseconds
// since the call before, which its rates would cover, as the uptime.
class FakeCollector : public collect::ICollector
{
public:
    FakeCollector(Calls& calls, int collectMs = 0) : calls(calls), collectMs(collectMs) {}

protected:
    void hostInfo_(metrics::HostInfo& info) override
    {
        ++calls.hostInfo;
        info.host = QStringLiteral("studio-3");
        info.os = QStringLiteral("TestOS 1");
        info.cpuModel = QStringLiteral("Fake CPU");
    }
    void collect_(metrics::Sample& sample) override
    {
        ++calls.collect;
        const qint64 now = calls.clock.elapsed();
        if (!calls.at.isEmpty())
            sample.system.uptimeS = quint64(now - calls.at.last());
        calls.at.append(now);
        if (collectMs > 0)
            QThread::msleep(static_cast<unsigned long>(collectMs));
        sample.system.processes = static_cast<quint64>(calls.collect);
    }

private:
    Calls& calls;
    int collectMs;
};

// A collector whose host description cannot be made.
class ThrowingCollector : public collect::ICollector
{
protected:
    // Throws a std::exception, whose text runReportsEscapedExceptions() expects to find in the
    // log.
    void hostInfo_(metrics::HostInfo&) override { throw std::runtime_error("no host today"); }
    void collect_(metrics::Sample&) override {}
};

// Fields not set here keep the defaults of RunOptions. Each call asks for a port of its own, so
// the tests don't depend on a fixed one being free.
RunOptions serviceOptions(int count, int intervalMs = 100)
{
    RunOptions options;
    options.bindAddress = QHostAddress::LocalHost;
    options.port = freePort();
    options.intervalMs = intervalMs;
    options.count = count;
    return options;
}

// Runs the event loop until the sampler quits it, or fails after a while.
bool runUntilQuit()
{
    // The guard and the sampler end the loop in the same way, so this flag is what tells a timeout
    // from a regular end.
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    // Allows 30 seconds, far more than the few samples need. The timer is local and goes away with
    // the function, so it can't end the loop of a later test.
    guard.start(30000);
    QCoreApplication::exec();
    return !timedOut;
}

} // namespace

class TestVistrel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The name and the version come back in the log line at the start, and the version in the
        // hello message as app_version. The expected texts below must be changed along with them.
        QCoreApplication::setApplicationName(QStringLiteral("Telmora Vistrel"));
        QCoreApplication::setApplicationVersion(QStringLiteral("9.0-0 beta"));
    }

    void streamsNumberedSamplesAndStopsAtTheCount()
    {
        LogCapture log;
        Calls calls;
        const RunOptions options = serviceOptions(5);
        app::Vistrel vistrel(options, std::make_unique<FakeCollector>(calls));
        QVERIFY(vistrel.start());
        QCOMPARE(calls.hostInfo, 1);
        QCOMPARE(calls.collect, 1); // the priming sample

        QStringList received;
        QWebSocket client;
        connect(&client, &QWebSocket::textMessageReceived,
                [&](const QString& message) { received.append(message); });
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(options.port)));

        QVERIFY(runUntilQuit());
        // The fifth sample was sent before the loop quit; let it arrive.
        QTRY_VERIFY(!received.isEmpty() && received.last().contains(QLatin1String("\"seq\":5,")));

        const QJsonObject hello = QJsonDocument::fromJson(received.first().toUtf8()).object();
        QCOMPARE(hello.value(QStringLiteral("type")).toString(), QStringLiteral("hello"));
        QCOMPARE(hello.value(QStringLiteral("host")).toString(), QStringLiteral("studio-3"));
        QCOMPARE(hello.value(QStringLiteral("app_version")).toString(),
                 QStringLiteral("9.0-0 beta"));
        QCOMPARE(hello.value(QStringLiteral("interval_ms")).toInt(), 100);

        // Samples arrive in order, numbered by the ticks one apart, ending at
        // the count, each from the collection after the one before: a tick
        // before the client came took none, and no sample but the ticks' is
        // ever sent.
        QList<qint64> seqs;
        qint64 lastCall = 0;
        for (int i = 1; i < received.size(); ++i) {
            const QJsonObject sample = QJsonDocument::fromJson(received.at(i).toUtf8()).object();
            QCOMPARE(sample.value(QStringLiteral("type")).toString(), QStringLiteral("sample"));
            QCOMPARE(sample.value(QStringLiteral("host")).toString(), QStringLiteral("studio-3"));
            const qint64 seq = sample.value(QStringLiteral("seq")).toInteger();
            const qint64 call = sample.value(QStringLiteral("system"))
                                    .toObject()
                                    .value(QStringLiteral("processes"))
                                    .toInteger();
            if (!seqs.isEmpty()) {
                QCOMPARE(seq, seqs.last() + 1);
                QCOMPARE(call, lastCall + 1);
            }
            seqs.append(seq);
            lastCall = call;
        }
        QCOMPARE(seqs.last(), 5);
        QCOMPARE(lastCall, qint64(calls.collect));
        // The priming sample, perhaps one as the client came, and the sent ones.
        QVERIFY2(calls.collect - seqs.size() == 1 || calls.collect - seqs.size() == 2,
                 qPrintable(QStringLiteral("%1 collections").arg(calls.collect)));

        QCOMPARE(
            log.linesStartingWith(QStringLiteral("INFO: Telmora")),
            QStringList{QStringLiteral(
                "INFO: Telmora Vistrel 9.0-0 beta on studio-3 (TestOS 1), sampling every 100 ms")});
        // A timing line for each tick that collected, and for no other.
        const QStringList timings = log.linesStartingWith(QStringLiteral("DEBUG: sample "));
        QCOMPARE(timings.size(), seqs.size());
        const QRegularExpression timing(QStringLiteral(
            R"(^DEBUG: sample (\d) collected in \d+ ms, sent in \d+ ms to 1 clients$)"));
        for (int i = 0; i < timings.size(); ++i) {
            const QRegularExpressionMatch match = timing.match(timings.at(i));
            QVERIFY2(match.hasMatch(), qPrintable(timings.at(i)));
            QCOMPARE(match.captured(1).toInt(), seqs.at(i));
        }
        QCOMPARE(log.linesStartingWith(QStringLiteral("WARNING: ")), QStringList());
    }

    // With nobody streaming and no console, the ticks are counted to the
    // end of the run, and none asks the collector or logs: not the timing
    // line, not the warning a slow collection would give.
    void idleTicksCountButNeitherCollectNorLog()
    {
        LogCapture log;
        Calls calls;
        app::Vistrel vistrel(serviceOptions(8), std::make_unique<FakeCollector>(calls, 150));
        QVERIFY(vistrel.start());
        QVERIFY(runUntilQuit());
        QCOMPARE(calls.collect, 1);
        QCOMPARE(log.linesStartingWith(QStringLiteral("DEBUG: sample ")), QStringList());
        QCOMPARE(log.linesStartingWith(QStringLiteral("WARNING: ")), QStringList());
    }

    // While nobody streams, every scrape at least a quarter second after the
    // last collection gets one of its own, whose rates cover the time since
    // that one, and says so in its interval; one sooner shows the last one
    // again. The ticks go on being counted, without collecting.
    void scrapesWhileIdleTakeSamplesOfTheirOwn()
    {
        LogCapture log;
        Calls calls;
        const RunOptions options = serviceOptions(0);
        app::Vistrel vistrel(options, std::make_unique<FakeCollector>(calls));
        QVERIFY(vistrel.start());

        struct Shown
        {
            double call, window, interval, taken, ticks;
        };
        QList<Shown> scrapes;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QByteArray text = scrapeMetrics(options.port);
                if (text.isEmpty())
                    return false;
                scrapes.append({seriesValue(text, "vistrel_processes"),
                                seriesValue(text, "vistrel_uptime_seconds"),
                                seriesValue(text, "vistrel_sample_interval_seconds"),
                                seriesValue(text, "vistrel_last_collection_timestamp_seconds"),
                                seriesValue(text, "vistrel_samples_total")});
                return scrapes.last().ticks >= 10 && scrapes.size() >= 3;
            },
            20000));
        // Nothing but the scrapes asked the collector, ten ticks and more.
        QCOMPARE(scrapes.last().call, double(calls.collect));
        QVERIFY(calls.collect >= 2);
        int taken = 0;
        for (int i = 0; i < scrapes.size(); ++i) {
            const Shown& shown = scrapes.at(i);
            QVERIFY(shown.call >= 2);
            QVERIFY(i == 0 || shown.ticks >= scrapes.at(i - 1).ticks);
            if (i > 0 && shown.call == scrapes.at(i - 1).call) {
                QCOMPARE(shown.taken, scrapes.at(i - 1).taken);
                continue;
            }
            ++taken;
            QVERIFY(i == 0 || shown.call == scrapes.at(i - 1).call + 1);
            // The interval is the time since the collection before, which
            // the rates cover: more than two of the ticks'.
            QVERIFY2(
                qAbs(shown.interval - shown.window / 1000.0) < 0.02,
                qPrintable(QStringLiteral("%1 s, %2 ms").arg(shown.interval).arg(shown.window)));
            // The first may come with the first tick, which lets
            // connections in, sooner than a quarter second after the start.
            const double shortest = taken == 1 ? qMin(250, options.intervalMs) - 2 : 250;
            QVERIFY2(shown.window >= shortest, qPrintable(QString::number(shown.window)));
        }
        QCOMPARE(taken, calls.collect - 1);
        QCOMPARE(log.linesStartingWith(QStringLiteral("DEBUG: sample ")), QStringList());
    }

    // A client that comes after nobody streamed for a while gets as its
    // first sample one whose rates cover no time before it came, and some
    // time: the collector is asked once as it arrives unless the next tick
    // would cover little enough. Once it leaves, the ticks stop collecting.
    void aClientAfterAnIdleStretchGetsRatesOverOneInterval_data()
    {
        QTest::addColumn<int>("intervalMs");
        QTest::newRow("the next tick always soon") << 100;
        QTest::newRow("the next tick soon or not") << 600;
    }

    void aClientAfterAnIdleStretchGetsRatesOverOneInterval()
    {
        QFETCH(int, intervalMs);
        LogCapture log;
        Calls calls;
        const RunOptions options = serviceOptions(0, intervalMs);
        app::Vistrel vistrel(options, std::make_unique<FakeCollector>(calls));
        QVERIFY(vistrel.start());
        // The collector is left alone for three intervals: no tick asks it.
        QVERIFY(QTest::qWaitFor([&] { return calls.sinceLast() >= 3 * intervalMs; }, 20000));
        QCOMPARE(calls.collect, 1);

        QList<QJsonObject> samples;
        QWebSocket client;
        connect(&client, &QWebSocket::textMessageReceived, [&](const QString& message) {
            const QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
            if (object.value(QStringLiteral("type")).toString() == QStringLiteral("sample"))
                samples.append(object);
        });
        const qint64 opened = calls.clock.elapsed();
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(options.port)));
        QVERIFY(QTest::qWaitFor([&] { return samples.size() >= 2; }, 20000));

        const auto callOf = [](const QJsonObject& sample) {
            return int(sample.value(QStringLiteral("system"))
                           .toObject()
                           .value(QStringLiteral("processes"))
                           .toInteger());
        };
        const QJsonObject first = samples.first();
        const int call = callOf(first);
        QCOMPARE(call, 3); // after the start's and the arrival's
        // The collection its rates are taken from came after the client.
        QVERIFY2(calls.at.at(call - 2) >= opened,
                 qPrintable(QStringLiteral("at %1 ms, the client at %2 ms")
                                .arg(calls.at.at(call - 2))
                                .arg(opened)));
        const qint64 window = first.value(QStringLiteral("system"))
                                  .toObject()
                                  .value(QStringLiteral("uptime_s"))
                                  .toInteger();
        QVERIFY2(window >= qMin(250, intervalMs) - 2, qPrintable(QString::number(window)));
        // The ticks went on being counted while nobody streamed.
        QVERIFY(first.value(QStringLiteral("seq")).toInteger() >= 3);
        QCOMPARE(samples.at(1).value(QStringLiteral("seq")).toInteger(),
                 first.value(QStringLiteral("seq")).toInteger() + 1);
        QCOMPARE(callOf(samples.at(1)), call + 1);

        client.close();
        QTRY_COMPARE(log.linesStartingWith(QStringLiteral("INFO: Client disconnected:")).size(), 1);
        const int collected = calls.collect;
        QVERIFY(QTest::qWaitFor([&] { return calls.sinceLast() >= 3 * intervalMs; }, 20000));
        QCOMPARE(calls.collect, collected);
    }

    // Before the first tick a scrape is answered from a sample taken for it,
    // unnumbered and sent to no one; a stream client has its hello and waits
    // for the first numbered sample. Once that exists, scrapes show it.
    void aScrapeBeforeTheFirstTickGetsASampleOfItsOwn()
    {
        LogCapture log;
        Calls calls;
        const RunOptions options = serviceOptions(0, 60000);
        app::Vistrel vistrel(options, std::make_unique<FakeCollector>(calls));
        QVERIFY(vistrel.start());
        QCOMPARE(calls.collect, 1);

        QStringList received;
        QWebSocket client;
        connect(&client, &QWebSocket::textMessageReceived,
                [&](const QString& message) { received.append(message); });
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(options.port)));

        const QByteArray early = scrapeMetrics(options.port);
        QVERIFY(!early.isEmpty());
        QCOMPARE(calls.collect, 2);
        QCOMPARE(seriesValue(early, "vistrel_processes"), 2.0);
        QCOMPARE(seriesValue(early, "vistrel_samples_total"), 0.0);
        QVERIFY(seriesValue(early, "vistrel_last_collection_timestamp_seconds") > 0);

        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(received.first().toUtf8())
                     .object()
                     .value(QStringLiteral("type"))
                     .toString(),
                 QStringLiteral("hello"));
        QCOMPARE(log.linesStartingWith(QStringLiteral("DEBUG: sample ")), QStringList());

        QVERIFY(QMetaObject::invokeMethod(&vistrel, "tick"));
        QCOMPARE(calls.collect, 3);
        QTRY_COMPARE(received.size(), 2);
        const QJsonObject first = QJsonDocument::fromJson(received.at(1).toUtf8()).object();
        QCOMPARE(first.value(QStringLiteral("seq")).toInteger(), 1);
        QCOMPARE(first.value(QStringLiteral("system"))
                     .toObject()
                     .value(QStringLiteral("processes"))
                     .toInteger(),
                 3);
        QCOMPARE(log.linesStartingWith(QStringLiteral("DEBUG: sample ")).size(), 1);

        const QByteArray later = scrapeMetrics(options.port);
        QCOMPARE(calls.collect, 3);
        QCOMPARE(seriesValue(later, "vistrel_processes"), 3.0);
        QCOMPARE(seriesValue(later, "vistrel_samples_total"), 1.0);
    }

    void aTakenPortStopsBeforeAnySample()
    {
        QTcpServer holder;
        // Port 0 lets the system choose a free port, which the holder then occupies until the test
        // ends.
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        LogCapture log;
        Calls calls;
        RunOptions options = serviceOptions(1);
        options.port = holder.serverPort();
        app::Vistrel vistrel(options, std::make_unique<FakeCollector>(calls));
        QVERIFY(!vistrel.start());
        // Not even the priming sample was taken, so listening has to come before it in start().
        QCOMPARE(calls.collect, 0);
        QCOMPARE(log.linesStartingWith(QStringLiteral("CRITICAL: Could not listen")).size(), 1);
    }

    void warnsWhenCollectingTakesLongerThanTheInterval()
    {
        LogCapture log;
        Calls calls;
        RunOptions options = serviceOptions(4);
        app::Vistrel vistrel(options, std::make_unique<FakeCollector>(calls, 150));
        QVERIFY(vistrel.start());
        QWebSocket client;
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(options.port)));
        QVERIFY(runUntilQuit());
        // One for each tick that collected, those the client was there for.
        const QStringList warnings = log.linesStartingWith(QStringLiteral("WARNING: "));
        QVERIFY(!warnings.isEmpty());
        QCOMPARE(warnings.size(), log.linesStartingWith(QStringLiteral("DEBUG: sample ")).size());
        const QRegularExpression slow(QStringLiteral(
            R"(^WARNING: Collecting a sample took (\d+) ms, longer than the 100 ms interval$)"));
        for (const QString& warning : warnings) {
            const QRegularExpressionMatch match = slow.match(warning);
            QVERIFY2(match.hasMatch(), qPrintable(warning));
            QVERIFY(match.captured(1).toInt() > 100);
        }
    }

    void runEndsWithTheLoopsStatusOrTwo()
    {
        Calls calls;
        QCOMPARE(
            app::run(serviceOptions(2), [&] { return std::make_unique<FakeCollector>(calls); }), 0);
        QCOMPARE(calls.collect, 1); // nobody streamed: only the priming sample

        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        RunOptions taken = serviceOptions(1);
        taken.port = holder.serverPort();
        QCOMPARE(app::run(taken, [&] { return std::make_unique<FakeCollector>(calls); }), 2);
    }

    void runReportsEscapedExceptions()
    {
        LogCapture log;
        // The first exception comes from the function that makes the collector, the second from a
        // collector already made; both must end in status 2 and not leave run(). The lambda names
        // its return type because it only throws, and would otherwise be taken to return void.
        QCOMPARE(app::run(serviceOptions(1),
                          []() -> std::unique_ptr<collect::ICollector> { throw std::bad_alloc(); }),
                 2);
        QCOMPARE(app::run(serviceOptions(1), [] { return std::make_unique<ThrowingCollector>(); }),
                 2);
        const QStringList critical = log.linesStartingWith(QStringLiteral("CRITICAL: "));
        QCOMPARE(critical.size(), 2);
        // The text in the middle is what() of the exception, which for std::bad_alloc is worded by
        // the standard library.
        QCOMPARE(critical.at(0),
                 QStringLiteral("CRITICAL: Runtime error: std::bad_alloc, exiting..."));
        QCOMPARE(critical.at(1),
                 QStringLiteral("CRITICAL: Runtime error: no host today, exiting..."));
    }

    void withoutWebSocketNothingListens()
    {
        LogCapture log;
        Calls calls;
        RunOptions options = serviceOptions(1);
        options.webSocket = false;
        {
            app::Vistrel vistrel(options, std::make_unique<FakeCollector>(calls));
            QVERIFY(vistrel.start());
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, options.port));
            QVERIFY(runUntilQuit());
        }
        QCOMPARE(calls.collect, 1);
        QCOMPARE(log.linesStartingWith(QStringLiteral("INFO: Broadcasting")), QStringList());
    }

    // The token is asked of every client, and the sampler keeps only the
    // access policy's digest of it: no copy of the token's bytes is left
    // with it for the run.
    void keepsTheTokenOnlyAsItsDigest()
    {
        LogCapture log;
        Calls calls;
        const QByteArray token("not to be kept in the clear");
        RunOptions options = serviceOptions(1);
        options.token = token;
        // QByteArray shares its bytes between copies, and isDetached() tells whether anyone else
        // holds them. The options do at this point, which shows that the checks below can notice a
        // holder.
        QVERIFY(!token.isDetached());
        // The options have to be moved in. With a copy, the local variable would go on sharing the
        // bytes and the next check would fail.
        app::Vistrel vistrel(std::move(options), std::make_unique<FakeCollector>(calls));
        QVERIFY(token.isDetached());
        QVERIFY(vistrel.start());
        QCOMPARE(
            log.linesStartingWith(QStringLiteral("INFO: Clients must present the token")).size(),
            1);
        // Asked again because start() must not leave a holder behind either.
        QVERIFY(token.isDetached());
        QVERIFY(runUntilQuit());
    }
};

// Creates a QCoreApplication, whose event loop runUntilQuit() needs, without requiring a display.
QTEST_GUILESS_MAIN(TestVistrel)
#include "tst_vistrel.moc"
