#include "examplerecords.h"
#include "exposition.h"
#include "freeport.h"
#include "metrics/prometheus.h"
#include "processinfo.h"
#include "realprogram.h"
#include "recordingrelay.h"
#include "tests/support/gunzipped.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <sys/statvfs.h>

namespace {

// A missing metric object or label comes out as an empty string, since each step of the chain
// falls back to an empty value.
QString labelOf(const QJsonValue& series, const char* name)
{
    return series.toObject()
        .value(QLatin1String("metric"))
        .toObject()
        .value(QLatin1String(name))
        .toString();
}

// In an instant query's result, "value" is a pair: the time as a number, then the figure as a
// string, such as [1700000000.5, "42"].
QJsonArray pointOf(const QJsonValue& series)
{
    return series.toObject().value(QLatin1String("value")).toArray();
}

double valueOf(const QJsonValue& series)
{
    return pointOf(series).at(1).toString().toDouble();
}

// A group or name that is absent reads as 0, the same as a figure that is really zero.
double member(const QJsonObject& object, const char* group, const char* name)
{
    return object.value(QLatin1String(group)).toObject().value(QLatin1String(name)).toDouble();
}

// The labels of one series as the text writes them, by name.
QMap<QByteArray, QByteArray> labelsOf(const QByteArray& series)
{
    QMap<QByteArray, QByteArray> labels;
    // A series without labels has no brace and gives an empty map.
    const qsizetype open = series.indexOf('{');
    if (open < 0)
        return labels;
    QByteArray rest = series.mid(open + 1);
    // Each pass takes one name="value" pair and the comma after it off the front of rest, until
    // only the closing brace is left. From device="sda",mode="x"} the first pass stores device as
    // sda and leaves mode="x"}.
    while (!rest.isEmpty() && rest != "}") {
        const qsizetype equals = rest.indexOf("=\"");
        QByteArray value;
        qsizetype at = equals + 2;
        for (; at < rest.size() && rest.at(at) != '"'; ++at) {
            // Undoes the escapes of the text format: \n becomes a line feed, while an escaped
            // quote or backslash becomes the bare character. Stepping over the backslash here also
            // keeps an escaped quote from ending the value.
            if (rest.at(at) == '\\' && at + 1 < rest.size()) {
                ++at;
                value += rest.at(at) == 'n' ? '\n' : rest.at(at);
            } else {
                value += rest.at(at);
            }
        }
        labels.insert(rest.left(equals), value);
        // at stands on the closing quote, so the rest begins one past it.
        rest = rest.mid(at + 1);
        if (rest.startsWith(','))
            rest = rest.mid(1);
    }
    return labels;
}

// A volume's space and nodes as statvfs gives them now.
struct Space
{
    // Stays false when statvfs fails, and also in the default entry a map returns for a mountpoint
    // it does not hold.
    bool ok = false;
    double avail = 0, files = 0, filesFree = 0;
    bool operator==(const Space& o) const
    {
        return ok == o.ok && avail == o.avail && files == o.files && filesFree == o.filesFree;
    }
};

Space spaceOf(const QByteArray& mountpoint)
{
    struct statvfs figures;
    if (::statvfs(mountpoint.constData(), &figures) != 0)
        return {};
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes are 4096000 bytes. Both are made double before multiplying, which keeps the
    // product out of integer overflow and in the type the scraped values have.
    return {true, double(figures.f_bavail) * double(figures.f_frsize), double(figures.f_files),
            double(figures.f_ffree)};
}

// GET /metrics on a connection kept open, so that one connection of the
// test's is open at the agent while it answers.
std::optional<QByteArray> getOn(QTcpSocket& socket)
{
    // HTTP/1.1 keeps a connection open unless told otherwise, so the end of the answer is found
    // from Content-Length and not from the peer closing. An answer without that header ends in
    // nullopt.
    socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray received;
    qsizetype headEnd = -1;
    qsizetype length = -1;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // The deadline covers the whole answer and not each read. The floor of 1 ms matters when
        // it runs out between the loop's test and this call.
        if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        received += socket.readAll();
        // The head may arrive in pieces, so the search runs over all that has been received, and
        // stops once the blank line is found. Splitting at line feeds leaves a carriage return on
        // each header line, which trimmed removes from the length.
        if (headEnd < 0 && (headEnd = received.indexOf("\r\n\r\n")) >= 0) {
            for (const QByteArray& line : received.left(headEnd).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
        }
        // The body starts 4 bytes past headEnd, after the blank line: with headEnd at 100 and a
        // length of 500, the answer is whole at 604 bytes.
        if (headEnd >= 0 && length >= 0 && received.size() >= headEnd + 4 + length)
            return received.mid(headEnd + 4, length);
    }
    return std::nullopt;
}

struct Answer
{
    QByteArray head; // the status line and fields, in lower case
    QByteArray body;
};

// The whole answers, one after another, of the bytes a kept connection carried.
QList<Answer> answersIn(const QByteArray& stream)
{
    QList<Answer> answers;
    qsizetype at = 0;
    for (;;) {
        const qsizetype end = stream.indexOf("\r\n\r\n", at);
        if (end < 0)
            break;
        Answer answer{stream.mid(at, end + 2 - at).toLower(), {}};
        const qsizetype field = answer.head.indexOf("\r\ncontent-length:");
        if (field < 0)
            break;
        const qsizetype length =
            answer.head.mid(field + 17, answer.head.indexOf('\r', field + 2) - field - 17)
                .trimmed()
                .toLongLong();
        if (end + 4 + length > stream.size())
            break;
        answer.body = stream.mid(end + 4, length);
        answers.append(answer);
        at = end + 4 + length;
    }
    return answers;
}

// The names of the series a text exposition holds.
QSet<QString> namesIn(const QByteArray& text)
{
    QSet<QString> names;
    for (const QByteArray& series : seriesOf(text).keys()) {
        const qsizetype brace = series.indexOf('{');
        names.insert(QString::fromLatin1(brace < 0 ? series : series.left(brace)));
    }
    return names;
}

} // namespace

class TestPrometheusScrape : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void promtoolFindsNoProblem_data();
    void promtoolFindsNoProblem();
    void promtoolFindsNoProblemWithHardware();
    void aScrapeAtTheStartIsAnsweredAtOnce();
    void prometheusFindsItUpOnItsFirstScrape();
    void prometheusScrapesTheAgent();
    void prometheusGetsTheSeriesGzipped();
    void volumeSpaceIsWhatStatvfsSays();
    void ownFiguresAreTheProcesses();
    void readmeScrapeConfigurationIsValid();

private:
    QString promtool;
    QString prometheus;
};

void TestPrometheusScrape::initTestCase()
{
    promtool = findProgram(QStringLiteral("promtool"));
    prometheus = findProgram(QStringLiteral("prometheus"));
    // A skip in initTestCase skips the whole class, so the tests can use both paths without
    // checking them again.
    if (promtool.isEmpty() || prometheus.isEmpty())
        QSKIP("prometheus and promtool are not installed (Debian package prometheus; "
              "scripts/setup installs it)");
}

void TestPrometheusScrape::promtoolFindsNoProblem_data()
{
    QTest::addColumn<int>("intervalMs");
    QTest::newRow("with samples") << 100;
}

void TestPrometheusScrape::promtoolFindsNoProblem()
{
    QFETCH(int, intervalMs);
    const quint16 port = freePort();
    JsonAgent agent;
    QVERIFY(agent.start(port, intervalMs));
    const QString url = QStringLiteral("http://127.0.0.1:%1/metrics").arg(port);
    std::optional<QByteArray> text;
    QVERIFY(QTest::qWaitFor(
        [&] {
            text = httpGet(url, 10000);
            return text && text->contains("\nvistrel_samples_total 2\n");
        },
        15000));

    const QMap<QByteArray, double> series = seriesOf(*text);
    QCOMPARE(series.value("vistrel_build_info{version=\"9.0-0 beta\"}"), 1.0);
    QVERIFY(text->contains("\nvistrel_host_info{host=\""));
    const double cpu = series.value("vistrel_cpu_usage_ratio", -1.0);
    QVERIFY2(cpu >= 0.0 && cpu <= 1.0, QByteArray::number(cpu).constData());
    QVERIFY(series.contains("vistrel_memory_total_bytes"));
    QCOMPARE(series.value("vistrel_sample_interval_seconds"), intervalMs / 1000.0);
    // The volume series as the agent's own sample lists volumes: a host
    // whose root is no mount point (a chroot) has none, as df shows.
    const quint64 seq = quint64(series.value("vistrel_samples_total"));
    QVERIFY(agent.waitForSample(seq));
    const QJsonObject sample = agent.samples.value(seq);
    const QJsonArray volumes =
        sample.value(QLatin1String("disks")).toObject().value(QLatin1String("volumes")).toArray();
    if (volumes.isEmpty())
        qInfo("this host lists no volume: no volume series to look for");
    QCOMPARE(text->contains("\nvistrel_volume_size_bytes{device=\""), !volumes.isEmpty());
    QCOMPARE(text->contains("\nvistrel_volume_avail_bytes{device=\""), !volumes.isEmpty());

    // Every interface and disk of the sample has its counters, with the
    // names and labels node_exporter gives them.
    for (const QJsonValue& net : sample.value(QLatin1String("network")).toArray()) {
        const QByteArray device = net.toObject().value(QLatin1String("name")).toString().toUtf8();
        for (const char* family :
             {"vistrel_network_receive_bytes_total", "vistrel_network_transmit_bytes_total",
              "vistrel_network_receive_packets_total", "vistrel_network_transmit_errs_total",
              "vistrel_network_receive_drop_total"})
            QVERIFY2(series.contains(QByteArray(family) + "{device=\"" + device + "\"}"),
                     (QByteArray(family) + ' ' + device).constData());
        // A rate needs an earlier reading: an interface that came up since
        // the one before (another program's container, say) has none yet.
        const bool hasRate = !net.toObject().value(QLatin1String("tx_bytes_per_s")).isNull();
        QVERIFY2(series.contains("vistrel_network_transmit_bytes_per_second{device=\"" + device +
                                 "\"}") == hasRate,
                 device.constData());
    }
    const QJsonArray disks =
        sample.value(QLatin1String("disks")).toObject().value(QLatin1String("devices")).toArray();
    for (const QJsonValue& disk : disks) {
        const QByteArray device = disk.toObject().value(QLatin1String("name")).toString().toUtf8();
        for (const char* family :
             {"vistrel_disk_read_bytes_total", "vistrel_disk_written_bytes_total",
              "vistrel_disk_reads_completed_total", "vistrel_disk_writes_completed_total",
              "vistrel_disk_io_time_seconds_total", "vistrel_disk_read_time_seconds_total",
              "vistrel_disk_write_time_seconds_total"})
            QVERIFY2(series.contains(QByteArray(family) + "{device=\"" + device + "\"}"), family);
    }
    // Each CPU in the kernel's eight modes.
    for (const char* mode : {"user", "nice", "system", "idle", "iowait", "irq", "softirq", "steal"})
        QVERIFY2(series.contains(QByteArray("vistrel_cpu_seconds_total{cpu=\"0\",mode=\"") + mode +
                                 "\"}"),
                 mode);
    for (const char* process : {"process_cpu_seconds_total", "process_resident_memory_bytes",
                                "process_virtual_memory_bytes", "process_open_fds",
                                "process_max_fds", "process_start_time_seconds"})
        QVERIFY2(series.contains(process), process);

    // Counters, and only counters, have names ending in _total.
    QSet<QByteArray> counters;
    QSet<QByteArray> typed;
    for (const QByteArray& line : text->split('\n')) {
        if (!line.startsWith("# TYPE "))
            continue;
        const QList<QByteArray> words = line.split(' ');
        QCOMPARE(words.size(), 4);
        typed.insert(words.at(2));
        if (words.at(3) == "counter")
            counters.insert(words.at(2));
    }
    for (const QByteArray& name : std::as_const(typed))
        QVERIFY2(name.endsWith("_total") == counters.contains(name), name.constData());
    QVERIFY(counters.size() >= 10);

    const Lint lint = promtoolCheck(promtool, *text);
    QByteArray problems;
    QVERIFY2(cleanBesidesKernelNames(lint, &problems), (problems + lint.output).constData());
    QVERIFY(agent.isRunning());
}

// The families an exposition has, by its TYPE lines.
QSet<QByteArray> familiesOf(const QByteArray& text)
{
    QSet<QByteArray> families;
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith("# TYPE "))
            families.insert(line.split(' ').value(2));
    return families;
}

// With an interval longer than a scraper's timeout, a scrape asked as soon
// as the port is open is answered from a sample taken for it, whole, long
// before the first numbered sample.
void TestPrometheusScrape::aScrapeAtTheStartIsAnsweredAtOnce()
{
    const quint16 port = freePort();
    JsonAgent agent;
    QVERIFY(agent.start(port, 12000));
    const QString url = QStringLiteral("http://127.0.0.1:%1/metrics").arg(port);
    // Well before the first tick, on two busy cores too.
    QDeadlineTimer answerBy(8000);
    std::optional<QByteArray> early;
    QVERIFY(QTest::qWaitFor(
        [&] {
            early = httpGet(url, int(qMax<qint64>(1, answerBy.remainingTime())));
            return early.has_value();
        },
        8000));
    QVERIFY(!answerBy.hasExpired());

    const QMap<QByteArray, double> series = seriesOf(*early);
    QCOMPARE(series.value("vistrel_samples_total", -1.0), 0.0);
    // Its rates cover the time since the start's reading, not an interval.
    const double covered = series.value("vistrel_sample_interval_seconds", -1.0);
    QVERIFY2(covered >= 0.25 && covered < 12.0, QByteArray::number(covered).constData());
    QVERIFY(series.value("vistrel_memory_total_bytes") > 0);
    const double cpu = series.value("vistrel_cpu_usage_ratio", -1.0);
    QVERIFY2(cpu >= 0.0 && cpu <= 1.0, QByteArray::number(cpu).constData());
    // Every core the kernel counts has its share of busy time.
    int cores = 0;
    for (auto it = series.keyBegin(); it != series.keyEnd(); ++it) {
        static const QByteArray idle("vistrel_cpu_seconds_total{cpu=\"");
        if (!it->startsWith(idle) || !it->endsWith(",mode=\"idle\"}"))
            continue;
        const QByteArray number = it->mid(idle.size(), it->indexOf('"', idle.size()) - idle.size());
        const QByteArray core = "vistrel_cpu_core_usage_ratio{cpu=\"" + number + "\"}";
        const double share = series.value(core, -1.0);
        QVERIFY2(share >= 0.0 && share <= 1.0, core.constData());
        ++cores;
    }
    QVERIFY(cores > 0);
    const Lint lint = promtoolCheck(promtool, *early);
    QByteArray problems;
    QVERIFY2(cleanBesidesKernelNames(lint, &problems), (problems + lint.output).constData());

    // Nothing was numbered or printed for it, and it had every family the
    // first numbered sample has.
    QVERIFY(QTest::qWaitFor(
        [&] {
            agent.readOutput();
            return !agent.samples.isEmpty();
        },
        30000));
    QCOMPARE(agent.samples.firstKey(), quint64(1));
    const std::optional<QByteArray> later = httpGet(url);
    QVERIFY(later);
    QVERIFY(later->contains("\nvistrel_samples_total 1\n"));
    // A link's speed is known only while it is up and has a carrier, and
    // links of other programs (a container's) come and go between two
    // scrapes: that family may come with them.
    const QSet<QByteArray> earlyFamilies = familiesOf(*early);
    for (const QByteArray& family : familiesOf(*later))
        QVERIFY2(earlyFamilies.contains(family) || family == "vistrel_network_speed_bytes",
                 family.constData());
}

// A real Prometheus with its default scrape timeout (10 s) finds the agent
// up on its very first scrape, however long the agent's interval.
void TestPrometheusScrape::prometheusFindsItUpOnItsFirstScrape()
{
    const quint16 agentPort = freePort();
    JsonAgent agent;
    QVERIFY(agent.start(agentPort, 60000));
    PrometheusServer server;
    QVERIFY(server.start(prometheus, {QStringLiteral("127.0.0.1:%1").arg(agentPort)},
                         QStringLiteral("10s")));

    QJsonArray first;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     first = server.query(QStringLiteral("up{job=\"vistrel\"}"));
                     return !first.isEmpty();
                 },
                 60000),
             server.isRunning() ? "Prometheus never scraped the agent" : server.stop().constData());
    QCOMPARE(valueOf(first.at(0)), 1.0);
    // That scrape came before the first numbered sample, with the CPU's share.
    const QJsonArray samples = server.query(QStringLiteral("vistrel_samples_total"));
    QCOMPARE(samples.size(), 1);
    QCOMPARE(valueOf(samples.at(0)), 0.0);
    const QJsonArray cpu = server.query(QStringLiteral("vistrel_cpu_usage_ratio"));
    QCOMPARE(cpu.size(), 1);
    QVERIFY(valueOf(cpu.at(0)) >= 0.0 && valueOf(cpu.at(0)) <= 1.0);
    QVERIFY(agent.isRunning());
}

// This machine has no fans, batteries, sensors or electrical inputs to
// show: their families as the agent renders them for a laptop that has.
void TestPrometheusScrape::promtoolFindsNoProblemWithHardware()
{
    metrics::Sample sample;
    examples::addHardware(sample);
    sample.temperatures.append({QStringLiteral("nvme \"Composite\""), 38.9, std::nullopt});
    sample.power.systemW = 30.0;
    const QByteArray text = metrics::prometheus::format(
        metrics::HostInfo{}, QStringLiteral("1"), sample, metrics::prometheus::AgentFigures{});
    for (const char* family :
         {"vistrel_fan_speed_rpm", "vistrel_fan_alarm", "vistrel_battery_charge_ratio",
          "vistrel_battery_state", "vistrel_temperature_celsius", "vistrel_temperature_alarm",
          "vistrel_voltage_volts", "vistrel_current_amperes", "vistrel_sensor_power_watts",
          "vistrel_electrical_alarm", "vistrel_mains_online", "vistrel_power_watts"})
        QVERIFY2(text.contains(QByteArray("\n# TYPE ") + family + " gauge\n"), family);
    QVERIFY(text.contains("\n# TYPE vistrel_energy_joules_total counter\n"));
    const Lint lint = promtoolCheck(promtool, text);
    QByteArray problems;
    QVERIFY2(cleanBesidesKernelNames(lint, &problems), (problems + lint.output).constData());
}

void TestPrometheusScrape::prometheusScrapesTheAgent()
{
    const quint16 agentPort = freePort();
    JsonAgent agent;
    QVERIFY(agent.start(agentPort, 1000));

    PrometheusServer server;
    QVERIFY(server.start(prometheus, {QStringLiteral("127.0.0.1:%1").arg(agentPort)},
                         QStringLiteral("1s")));

    // The target is up and three scrapes have gone in: enough for one moment
    // of which the agent has printed its own JSON.
    QJsonArray scraped;
    // Prometheus adds a point to up at every scrape, a failed one counting as 0, so
    // count_over_time gives the number of scrapes in the last minute. The second half lets the
    // result through only while the latest scrape succeeded, and on() matches the two sides
    // without comparing labels. Until then the answer is empty, which is tested before the first
    // element is read.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     scraped =
                         server.query(QStringLiteral("count_over_time(up{job=\"vistrel\"}[1m])"
                                                     " and on() (up{job=\"vistrel\"} == 1)"));
                     return !scraped.isEmpty() && valueOf(scraped.at(0)) >= 3;
                 },
                 60000),
             server.isRunning() ? "Prometheus never scraped the agent" : server.stop().constData());

    // One moment: the series of a single scrape, told apart by the sample
    // number that came with them.
    const QJsonArray moment =
        server.query(QStringLiteral("{job=\"vistrel\",__name__=~\"vistrel_samples_total|"
                                    "vistrel_cpu_usage_ratio|vistrel_memory_.*_bytes|"
                                    "vistrel_volume_(size|used)_bytes\"}"));
    QVERIFY(!moment.isEmpty());
    QMap<QString, double> values;
    QMap<QString, double> volumeSizes;
    QMap<QString, double> volumeUsed;
    // Every series in the answer must bear this same evaluation time, or the figures could not be
    // compared with one single sample.
    const double when = pointOf(moment.at(0)).at(0).toDouble();
    for (const QJsonValue& series : moment) {
        QCOMPARE(pointOf(series).at(0).toDouble(), when);
        const QString name = labelOf(series, "__name__");
        // A volume family has one series per mountpoint, so its figures are kept by that label.
        // Kept by name like the rest, each volume would overwrite the one before.
        if (name == QLatin1String("vistrel_volume_size_bytes"))
            volumeSizes.insert(labelOf(series, "mountpoint"), valueOf(series));
        else if (name == QLatin1String("vistrel_volume_used_bytes"))
            volumeUsed.insert(labelOf(series, "mountpoint"), valueOf(series));
        else
            values.insert(name, valueOf(series));
    }
    const quint64 seq = quint64(values.value(QStringLiteral("vistrel_samples_total")));
    // A missing series reads as 0, which this turns into a failure instead of a wait for a sample
    // numbered 0.
    QVERIFY(seq > 0);
    QVERIFY(agent.waitForSample(seq));
    const QJsonObject sample = agent.samples.value(seq);

    // The same moment, as the agent told its WebSocket clients.
    const double cpu = values.value(QStringLiteral("vistrel_cpu_usage_ratio"));
    QVERIFY(cpu >= 0.0 && cpu <= 1.0);
    // The scrape gives a ratio and the JSON a percentage. The margin of 0.0005 is 0.05 of a
    // percentage point, half a step of a figure with one decimal: a total_pct of 12.3 accepts
    // ratios from 0.1225 to 0.1235. The 1e-9 is for floating-point error at the edges.
    QVERIFY2(qAbs(cpu - member(sample, "cpu", "total_pct") / 100.0) <= 0.0005 + 1e-9,
             QByteArray::number(cpu).constData());
    QCOMPARE(values.value(QStringLiteral("vistrel_memory_total_bytes")),
             member(sample, "memory", "total_bytes"));
    QCOMPARE(values.value(QStringLiteral("vistrel_memory_used_bytes")),
             member(sample, "memory", "used_bytes"));
    QCOMPARE(values.value(QStringLiteral("vistrel_memory_available_bytes")),
             member(sample, "memory", "available_bytes"));
    const QJsonArray volumes =
        sample.value(QLatin1String("disks")).toObject().value(QLatin1String("volumes")).toArray();
    if (volumes.isEmpty())
        qInfo("this host lists no volume: only their absence from the scrape is checked");
    // The loop below only looks up volumes the sample has, so a volume that appears in the scrape
    // alone shows up here, in the counts.
    QCOMPARE(volumeSizes.size(), volumes.size());
    QCOMPARE(volumeUsed.size(), volumes.size());
    for (const QJsonValue& volume : volumes) {
        const QString mount = volume.toObject().value(QLatin1String("mount")).toString();
        // A size can be 0 but not -1, so a mountpoint missing from the scrape cannot match by
        // accident.
        QCOMPARE(volumeSizes.value(mount, -1.0),
                 volume.toObject().value(QLatin1String("total_bytes")).toDouble());
        QCOMPARE(volumeUsed.value(mount, -1.0),
                 volume.toObject().value(QLatin1String("used_bytes")).toDouble());
    }
    // The host as the hello message describes it.
    const QJsonArray host = server.query(QStringLiteral("vistrel_host_info"));
    QCOMPARE(host.size(), 1);
    QCOMPARE(labelOf(host.at(0), "host"), agent.hello.value(QLatin1String("host")).toString());
    QCOMPARE(labelOf(host.at(0), "cpu_model"),
             agent.hello.value(QLatin1String("cpu_model")).toString());

    QVERIFY(server.isRunning());
    QVERIFY(agent.isRunning());
}

void TestPrometheusScrape::prometheusGetsTheSeriesGzipped()
{
    const quint16 agentPort = freePort();
    JsonAgent agent;
    QVERIFY(agent.start(agentPort, 1000));
    RecordingRelay relay(agentPort);
    QVERIFY(relay.listen());

    PrometheusServer server;
    QVERIFY(server.start(prometheus, {QStringLiteral("127.0.0.1:%1").arg(relay.port())},
                         QStringLiteral("1s")));
    const QString job = QStringLiteral("{job=\"vistrel\"}");
    QJsonArray scraped;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     scraped = server.query(QStringLiteral("count_over_time(up%1[1m]) and on() "
                                                           "(up%1 == 1)")
                                                .arg(job));
                     return !scraped.isEmpty() && valueOf(scraped.at(0)) >= 2;
                 },
                 60000),
             server.isRunning() ? "Prometheus never scraped the agent" : server.stop().constData());

    // Prometheus asks for gzip, and every answer it got was gzipped.
    QVERIFY2(relay.requests.toLower().contains("\r\naccept-encoding: gzip"),
             relay.requests.left(1000).constData());
    const QList<Answer> answers = answersIn(relay.responses);
    QVERIFY(answers.size() >= 2);
    for (const Answer& answer : answers) {
        QVERIFY2(answer.head.startsWith("http/1.1 200 ok\r\n"), answer.head.constData());
        QVERIFY2(answer.head.contains("\r\ncontent-encoding: gzip\r\n"), answer.head.constData());
        QVERIFY2(answer.head.contains("\r\nvary: accept-encoding\r\n"), answer.head.constData());
    }

    // What it got reads back as the exposition a plain scrape gets, and
    // holds the series Prometheus keeps of its last scrape.
    const std::optional<QByteArray> last = gunzipped(answers.last().body);
    QVERIFY(last);
    QTcpSocket plain;
    plain.connectToHost(QHostAddress::LocalHost, agentPort);
    QVERIFY(plain.waitForConnected(10000));
    const std::optional<QByteArray> text = getOn(plain);
    QVERIFY(text);
    QVERIFY(last->size() * 4 > text->size() && last->size() < text->size() * 4);
    const QSet<QString> names = namesIn(*last);
    QCOMPARE(names, namesIn(*text));
    QSet<QString> kept;
    for (const QJsonValue& series :
         server.query(QStringLiteral("group by (__name__) ({job=\"vistrel\",__name__=~\""
                                     "vistrel_.*|process_.*\"})")))
        kept.insert(labelOf(series, "__name__"));
    QCOMPARE(kept, names);
    QVERIFY(names.contains(QStringLiteral("vistrel_samples_total")));

    QVERIFY(server.isRunning());
    QVERIFY(agent.isRunning());
}

void TestPrometheusScrape::volumeSpaceIsWhatStatvfsSays()
{
    const quint16 port = freePort();
    JsonAgent agent;
    QVERIFY(agent.start(port, 100));
    const QString url = QStringLiteral("http://127.0.0.1:%1/metrics").arg(port);
    // The port opens some time after the process starts. Waiting here lets the loop below treat a
    // failed first request as an error.
    QVERIFY(QTest::qWaitFor([&] { return httpGet(url).has_value(); }, 15000));

    // The sample a scrape shows, two samples on from the statvfs before it,
    // was taken between that one and the statvfs after the scrape: where
    // both agree, the agent should say the same. A volume being written to
    // may not hold still; each must agree within a few tries, or, written
    // to all along, show a figure between the two.
    QSet<QByteArray> listed;
    // The three sets grow over all attempts: a mountpoint confirmed once stays confirmed, even if
    // it changes in a later attempt.
    QSet<QByteArray> confirmed;
    QSet<QByteArray> between;
    // Ends as soon as every volume seen so far has matched exactly. While no volume is listed it
    // goes on to the last attempt.
    for (int attempt = 0; attempt < 40 && (listed.isEmpty() || confirmed != listed); ++attempt) {
        std::optional<QByteArray> text = httpGet(url);
        QVERIFY(text);
        QMap<QByteArray, Space> before;
        const QMap<QByteArray, double> first = seriesOf(*text);
        // This first scrape serves only to learn the mountpoints and the current sample number.
        // Its space figures are not used, as they were taken before the statvfs calls that follow.
        for (auto it = first.cbegin(); it != first.cend(); ++it)
            if (it.key().startsWith("vistrel_volume_size_bytes{"))
                before.insert(labelsOf(it.key()).value("mountpoint"), {});
        for (auto it = before.begin(); it != before.end(); ++it)
            it.value() = spaceOf(it.key());
        // If this scrape shows sample 7, sample 8 may already have read a volume before statvfs
        // was called above, but sample 9 comes wholly after it. Hence the wait for taken + 2.
        const double taken = first.value("vistrel_samples_total");
        QMap<QByteArray, double> series;
        QVERIFY(QTest::qWaitFor(
            [&] {
                text = httpGet(url);
                // A failed request leaves the map empty, so the number reads as 0 and the wait
                // goes on.
                series = text ? seriesOf(*text) : QMap<QByteArray, double>();
                return series.value("vistrel_samples_total") >= taken + 2;
            },
            10000));
        // Gathers the separate series of each volume into one Space. The first series seen for a
        // mountpoint creates its entry, in whatever order they come.
        QMap<QByteArray, Space> shown;
        for (auto it = series.cbegin(); it != series.cend(); ++it) {
            const QByteArray name = it.key().left(it.key().indexOf('{'));
            const QByteArray mountpoint = labelsOf(it.key()).value("mountpoint");
            if (name == "vistrel_volume_size_bytes")
                shown[mountpoint].ok = true;
            else if (name == "vistrel_volume_avail_bytes")
                shown[mountpoint].avail = it.value();
            else if (name == "vistrel_volume_files")
                shown[mountpoint].files = it.value();
            else if (name == "vistrel_volume_files_free")
                shown[mountpoint].filesFree = it.value();
        }
        QMap<QByteArray, Space> after;
        for (auto it = shown.cbegin(); it != shown.cend(); ++it)
            after.insert(it.key(), spaceOf(it.key()));
        for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
            // ok was set by the size series alone, so this fails for a volume that has other
            // figures but no size.
            QVERIFY2(it->ok, it.key().constData());
            listed.insert(it.key());
            // A volume mounted since the first scrape is not in before and gets a Space with ok
            // false. It then counts as neither confirmed nor between in this attempt.
            const Space was = before.value(it.key());
            const Space now = after.value(it.key());
            // A file system without a count of nodes has no such series. A
            // volume may also change and change back between the looks.
            const Space agent{true, it->avail, it->files, it->filesFree};
            // With a node count of 0 the free count is taken as 0 too, which is what the agent's
            // side holds when those series are absent.
            const Space expected{true, now.avail, now.files, now.files > 0 ? now.filesFree : 0.0};
            // An exact match counts only if both looks agree. Otherwise the available space must
            // lie between them: looks of 5000 and 4000 bytes accept 4500, but not 5100. The node
            // counts have no part in that weaker test.
            if (was == now && now.ok && agent == expected) {
                confirmed.insert(it.key());
            } else if (was.ok && now.ok && it->avail >= qMin(was.avail, now.avail) &&
                       it->avail <= qMax(was.avail, now.avail)) {
                between.insert(it.key());
            }
        }
    }
    if (listed.isEmpty())
        QSKIP("this host lists no volume");
    // A volume that never matched exactly must at least have lain between two looks once. One that
    // did neither fails.
    for (const QByteArray& mountpoint : listed - confirmed) {
        qInfo("%s never held still: its figure only lay between two of statvfs'",
              mountpoint.constData());
        QVERIFY2(between.contains(mountpoint), mountpoint.constData());
    }
}

void TestPrometheusScrape::ownFiguresAreTheProcesses()
{
    const quint16 port = freePort();
    JsonAgent agent;
    const QDateTime started = QDateTime::currentDateTimeUtc();
    QVERIFY(agent.start(port, 200));
    const qint64 pid = agent.processId();
    QTcpSocket socket;
    QVERIFY(QTest::qWaitFor(
        [&] {
            socket.abort();
            socket.connectToHost(QHostAddress::LocalHost, port);
            return socket.waitForConnected(1000) && getOn(socket).has_value();
        },
        15000));

    // Descriptors come and go only as connections do, and no other is
    // made: the count the agent gives while this one is open is what
    // /proc shows of it before and after. A sample's file, opened for a
    // moment, may be seen by one of the looks: then they differ, and the
    // look is taken again.
    bool compared = false;
    double cpuSeconds = 0.0;
    for (int attempt = 0; attempt < 20 && !compared; ++attempt) {
        const qsizetype before = processOpenDescriptors(pid);
        const std::optional<QByteArray> text = getOn(socket);
        QVERIFY(text);
        const qsizetype after = processOpenDescriptors(pid);
        const QMap<QByteArray, double> series = seriesOf(*text);
        QVERIFY(series.value("process_cpu_seconds_total", -1.0) >= cpuSeconds);
        cpuSeconds = series.value("process_cpu_seconds_total");
        // A sample's file open at both looks, or at the one and not the
        // other, is looked past; the agent's count is taken with none open.
        if (before != after || series.value("process_open_fds") != double(before))
            continue;
        compared = true;

        QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
        QVERIFY(limits.open(QIODevice::ReadOnly));
        for (const QByteArray& line : limits.readAll().split('\n'))
            if (line.startsWith("Max open files"))
                QCOMPARE(series.value("process_max_fds"),
                         line.mid(26).simplified().split(' ').first().toDouble());
        const double start = series.value("process_start_time_seconds");
        QVERIFY2(qAbs(start - double(started.toMSecsSinceEpoch()) / 1000.0) < 5.0,
                 QByteArray::number(start, 'f', 3).constData());
        QVERIFY(series.value("process_resident_memory_bytes") > 1 << 20);
        QVERIFY(series.value("process_virtual_memory_bytes") >=
                series.value("process_resident_memory_bytes"));
    }
    QVERIFY2(compared, "the agent's count of its descriptors never matched /proc");
}

void TestPrometheusScrape::readmeScrapeConfigurationIsValid()
{
    // The configuration the README offers is one Prometheus takes as it stands.
    QFile readme(QStringLiteral(VISTREL_TEST_DATA "/../../README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QByteArray text = readme.readAll();
    const qsizetype section = text.indexOf("\n## Prometheus\n");
    QVERIFY(section >= 0);
    // The search starts at the section's heading, so a yaml block earlier in the README is not
    // picked up.
    const qsizetype start = text.indexOf("```yaml\n", section);
    QVERIFY(start >= 0);
    const qsizetype end = text.indexOf("```", start + 8);
    QVERIFY(end > start);
    // The opening fence with its line feed is 8 characters long, so the text between the fences
    // starts at start + 8 and is 8 shorter than end - start.
    const QByteArray yaml = text.mid(start + 8, end - start - 8);
    QVERIFY(yaml.contains(":50557"));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile config(dir.filePath(QStringLiteral("prometheus.yml")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(yaml);
    // Closing writes out what is still buffered. promtool opens the file by name and could
    // otherwise find it empty or cut short.
    config.close();
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(promtool, {QStringLiteral("check"), QStringLiteral("config"), config.fileName()});
    // False if promtool could not be started or took longer than 30 seconds, so the exit code
    // below is that of a finished run.
    QVERIFY(check.waitForFinished(30000));
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0,
             check.readAll().constData());
}

// The guiless main creates a QCoreApplication, which gives the sockets and processes their event
// loop and needs no display.
QTEST_GUILESS_MAIN(TestPrometheusScrape)
#include "tst_prometheusscrape.moc"
