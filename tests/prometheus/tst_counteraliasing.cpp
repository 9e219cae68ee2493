#include "freeport.h"
#include "ownnetwork.h"
#include "realprogram.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>
#include <QtTest>

#include <cmath>
#include <cstring>

#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

// Bursts of a known number of bytes out of a veth link in a network
// namespace of the test's own, in step with Prometheus' scrapes as a cron
// job would be, halfway between them. The agent samples every 100 ms and
// Prometheus scrapes every second: the 1 s gauges under 15 s
// scrapes, ten times faster. The counter's increase() over the bursts is
// what was sent; the gauge's avg_over_time() saw none of it.
class TestCounterAliasing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void increaseOfTheCounterIsWhatWasSent();
};

namespace {

QString namespaceFailure;

constexpr int kFramesPerBurst = 200;
constexpr int kFrameBytes = 1000;
constexpr int kBursts = 20;
constexpr qint64 kScrapeMs = 1000;

// One burst out of `link`: the bytes the kernel took.
qint64 burst(int fd, int index)
{
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = index;
    to.sll_halen = 6;
    std::memset(to.sll_addr, 0xff, 6);
    unsigned char frame[kFrameBytes] = {};
    std::memset(frame, 0xff, 6); // to everyone
    frame[6] = 0x02;             // from a local address
    frame[12] = 0x88;            // an EtherType for local experiments
    frame[13] = 0xb5;
    qint64 sent = 0;
    for (int i = 0; i < kFramesPerBurst; ++i) {
        const ssize_t n =
            ::sendto(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (n > 0)
            sent += n;
    }
    return sent;
}

double valueOf(const QJsonArray& result)
{
    return result.isEmpty() ? std::nan("")
                            : result.at(0)
                                  .toObject()
                                  .value(QLatin1String("value"))
                                  .toArray()
                                  .at(1)
                                  .toString()
                                  .toDouble();
}

qint64 txBytes(const char* link)
{
    QFile file(QStringLiteral("/sys/class/net/%1/statistics/tx_bytes").arg(QLatin1String(link)));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : -1;
}

} // namespace

void TestCounterAliasing::initTestCase()
{
    if (!namespaceFailure.isEmpty())
        QSKIP(qPrintable("no network namespace of its own here: " + namespaceFailure));
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
        QSKIP("no ip command here (iproute2)");
    if (findProgram(QStringLiteral("prometheus")).isEmpty())
        QSKIP("prometheus is not installed (Debian package prometheus; scripts/setup installs it)");
    // Loopback for the agent and Prometheus; a pair that makes no traffic
    // of its own (no link-local address, so no neighbour discovery).
    QVERIFY(ip({"link", "set", "lo", "up"}));
    if (!ip({"link", "add", "va", "type", "veth", "peer", "name", "vb"}))
        QSKIP("no veth links here");
    QVERIFY(ip({"link", "set", "va", "addrgenmode", "none"}));
    QVERIFY(ip({"link", "set", "vb", "addrgenmode", "none"}));
    QVERIFY(ip({"link", "set", "va", "up"}));
    QVERIFY(ip({"link", "set", "vb", "up"}));
}

void TestCounterAliasing::increaseOfTheCounterIsWhatWasSent()
{
    const quint16 agentPort = freePort();
    JsonAgent agent;
    QVERIFY(agent.start(agentPort, 100));
    PrometheusServer server;
    QVERIFY(server.start(findProgram(QStringLiteral("prometheus")),
                         {QStringLiteral("127.0.0.1:%1").arg(agentPort)},
                         QStringLiteral("%1ms").arg(kScrapeMs)));

    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0)
        QSKIP("no packet socket here");
    const int index = int(::if_nametoindex("va"));
    QVERIFY(index > 0);
    // The link has moved bytes once, so that the agent lists it.
    QVERIFY(burst(fd, index) > 0);

    // When Prometheus scrapes: the time of a scrape that found the link.
    double scrapedAt = 0.0;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     scrapedAt = valueOf(server.query(QStringLiteral(
                         "timestamp(vistrel_network_transmit_bytes_total{device=\"va\"})")));
                     return std::isfinite(scrapedAt);
                 },
                 60000),
             server.isRunning() ? "Prometheus never scraped the link" : server.stop().constData());

    // A burst halfway between each pair of scrapes, from two scrapes on.
    const qint64 first = qint64(std::llround(scrapedAt * 1000.0)) + 2 * kScrapeMs + kScrapeMs / 2;
    const qint64 kernelBefore = txBytes("va");
    qint64 sent = 0;
    qint64 lastBurstMs = 0;
    for (int i = 0; i < kBursts; ++i) {
        const qint64 at = first + i * kScrapeMs;
        // Events run until close to the moment, which is then met exactly.
        (void)QTest::qWaitFor([&] { return QDateTime::currentMSecsSinceEpoch() >= at - 20; },
                              int(qMax<qint64>(0, at - QDateTime::currentMSecsSinceEpoch())) +
                                  1000);
        while (QDateTime::currentMSecsSinceEpoch() < at) {
        }
        sent += burst(fd, index);
        lastBurstMs = QDateTime::currentMSecsSinceEpoch();
    }
    ::close(fd);
    const qint64 kernelSent = txBytes("va") - kernelBefore;
    QCOMPARE(kernelSent, sent);

    // Evaluated at the first scrape after the last burst, over as many
    // scrape intervals as there were bursts: every burst, and only those.
    const double evaluateAt = double(lastBurstMs + kScrapeMs / 2) / 1000.0 + 0.1;
    const double seconds = double(kBursts * kScrapeMs) / 1000.0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            return valueOf(server.query(QStringLiteral(
                       "timestamp(vistrel_network_transmit_bytes_total{device=\"va\"})"))) >=
                   evaluateAt;
        },
        10000));
    const auto at = [&](const QString& expression) {
        return valueOf(server.query(expression, evaluateAt));
    };
    const QString window = QStringLiteral("[%1ms]").arg(kBursts * kScrapeMs);
    const double increase =
        at(QStringLiteral("increase(vistrel_network_transmit_bytes_total{device=\"va\"}%1)")
               .arg(window));
    const double gauge =
        at(QStringLiteral(
               "avg_over_time(vistrel_network_transmit_bytes_per_second{device=\"va\"}%1)")
               .arg(window)) *
        seconds;
    qInfo("sent %lld bytes in %d bursts; increase() says %.0f, the gauge's average %.0f", sent,
          kBursts, increase, gauge);
    QVERIFY2(std::abs(increase - double(sent)) <= 0.05 * double(sent),
             qPrintable(QString::number(increase)));
    QVERIFY2(!(std::abs(gauge - double(sent)) <= 0.05 * double(sent)),
             qPrintable(QString::number(gauge)));
    QVERIFY(agent.isRunning());
}

int main(int argc, char** argv)
{
    namespaceFailure = enterOwnNetwork();
    QCoreApplication application(argc, argv);
    TestCounterAliasing test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_counteraliasing.moc"
