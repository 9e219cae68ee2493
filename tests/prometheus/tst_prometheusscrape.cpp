#include "examplerecords.h"
#include "freeport.h"
#include "metrics/prometheus.h"
#include "realprogram.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

namespace {

// What a scrape of the agent says, by series as the text writes it.
QMap<QByteArray, double> seriesOf(const QByteArray& text)
{
    QMap<QByteArray, double> series;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype space = line.lastIndexOf(' ');
        series.insert(line.left(space), line.mid(space + 1).toDouble());
    }
    return series;
}

struct Lint
{
    bool ran = false;
    int status = -1;
    QByteArray output;
};

// promtool's verdict on an exposition, naming lint included.
Lint promtoolCheck(const QString& promtool, const QByteArray& text)
{
    Lint lint;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    if (!process.waitForStarted(10000))
        return lint;
    process.write(text);
    process.closeWriteChannel();
    lint.ran = process.waitForFinished(30000);
    if (!lint.ran)
        process.kill();
    lint.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    lint.output = process.readAll();
    return lint;
}

// One instant query of Prometheus's HTTP API: its result vector.
QJsonArray query(quint16 port, const QString& expression)
{
    QUrl url(QStringLiteral("http://127.0.0.1:%1/api/v1/query").arg(port));
    QUrlQuery parameters;
    parameters.addQueryItem(QStringLiteral("query"), expression);
    url.setQuery(parameters);
    const std::optional<QByteArray> body = httpGet(url.toString(QUrl::FullyEncoded));
    if (!body)
        return {};
    const QJsonObject answer = QJsonDocument::fromJson(*body).object();
    return answer.value(QLatin1String("data")).toObject().value(QLatin1String("result")).toArray();
}

QString labelOf(const QJsonValue& series, const char* name)
{
    return series.toObject()
        .value(QLatin1String("metric"))
        .toObject()
        .value(QLatin1String(name))
        .toString();
}

QJsonArray pointOf(const QJsonValue& series)
{
    return series.toObject().value(QLatin1String("value")).toArray();
}

double valueOf(const QJsonValue& series)
{
    return pointOf(series).at(1).toString().toDouble();
}

double member(const QJsonObject& object, const char* group, const char* name)
{
    return object.value(QLatin1String(group)).toObject().value(QLatin1String(name)).toDouble();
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
    void prometheusScrapesTheAgent();
    void readmeScrapeConfigurationIsValid();

private:
    QString promtool;
    QString prometheus;
};

void TestPrometheusScrape::initTestCase()
{
    promtool = findProgram(QStringLiteral("promtool"));
    prometheus = findProgram(QStringLiteral("prometheus"));
    if (promtool.isEmpty() || prometheus.isEmpty())
        QSKIP("prometheus and promtool are not installed (Debian package prometheus; "
              "scripts/setup installs it)");
}

void TestPrometheusScrape::promtoolFindsNoProblem_data()
{
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<bool>("withSamples");
    // An interval far beyond the test: only the host and build are there.
    QTest::newRow("before the first sample") << 600000 << false;
    QTest::newRow("with samples") << 100 << true;
}

void TestPrometheusScrape::promtoolFindsNoProblem()
{
    QFETCH(int, intervalMs);
    QFETCH(bool, withSamples);
    const quint16 port = freePort();
    JsonAgent agent;
    QVERIFY(agent.start(port, intervalMs));
    const QString url = QStringLiteral("http://127.0.0.1:%1/metrics").arg(port);
    std::optional<QByteArray> text;
    QVERIFY(QTest::qWaitFor(
        [&] {
            text = httpGet(url);
            return text && (!withSamples || text->contains("\nvistrel_samples_total 2\n"));
        },
        15000));

    const QMap<QByteArray, double> series = seriesOf(*text);
    QCOMPARE(series.value("vistrel_build_info{version=\"9.0-0 beta\"}"), 1.0);
    QVERIFY(text->contains("\nvistrel_host_info{host=\""));
    QCOMPARE(series.contains("vistrel_cpu_usage_ratio"), withSamples);
    QCOMPARE(series.contains("vistrel_memory_total_bytes"), withSamples);
    QCOMPARE(series.contains("vistrel_samples_total"), withSamples);
    if (withSamples) {
        const double cpu = series.value("vistrel_cpu_usage_ratio");
        QVERIFY2(cpu >= 0.0 && cpu <= 1.0, QByteArray::number(cpu).constData());
        // The volume series as the agent's own sample 2 lists volumes: a host
        // whose root is no mount point (a chroot) has none, as df shows.
        QVERIFY(QTest::qWaitFor(
            [&] {
                agent.readOutput();
                return agent.samples.contains(2);
            },
            10000));
        const bool hasVolumes = !agent.samples.value(2)
                                     .value(QLatin1String("disks"))
                                     .toObject()
                                     .value(QLatin1String("volumes"))
                                     .toArray()
                                     .isEmpty();
        if (!hasVolumes)
            qInfo("this host lists no volume: no volume series to look for");
        QCOMPARE(text->contains("\nvistrel_volume_size_bytes{mount=\""), hasVolumes);
        QVERIFY(text->contains("\nvistrel_network_receive_bytes_per_second{interface=\""));
    }

    const Lint lint = promtoolCheck(promtool, *text);
    QVERIFY(lint.ran);
    QVERIFY2(lint.status == 0 && lint.output.isEmpty(), lint.output.constData());
    QVERIFY(agent.isRunning());
}

// This machine has no fans, batteries or sensors to show: their families as
// the agent renders them for a laptop that has.
void TestPrometheusScrape::promtoolFindsNoProblemWithHardware()
{
    metrics::Sample sample;
    examples::addHardware(sample);
    sample.temperatures.append({QStringLiteral("nvme \"Composite\""), 38.9});
    sample.power.systemW = 30.0;
    const QByteArray text = metrics::prometheus::format(
        metrics::HostInfo{}, QStringLiteral("1"), sample, metrics::prometheus::AgentFigures{});
    for (const char* family :
         {"vistrel_fan_speed_rpm", "vistrel_battery_charge_ratio", "vistrel_battery_state",
          "vistrel_temperature_celsius", "vistrel_mains_online", "vistrel_power_watts"})
        QVERIFY2(text.contains(QByteArray("\n# TYPE ") + family + " gauge\n"), family);
    const Lint lint = promtoolCheck(promtool, text);
    QVERIFY(lint.ran);
    QVERIFY2(lint.status == 0 && lint.output.isEmpty(), lint.output.constData());
}

void TestPrometheusScrape::prometheusScrapesTheAgent()
{
    const quint16 agentPort = freePort();
    JsonAgent agent;
    QVERIFY(agent.start(agentPort, 1000));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString configPath = dir.filePath(QStringLiteral("prometheus.yml"));
    QFile config(configPath);
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("global:\n"
                                "  scrape_interval: 1s\n"
                                "  evaluation_interval: 1s\n"
                                "scrape_configs:\n"
                                "  - job_name: vistrel\n"
                                "    static_configs:\n"
                                "      - targets: ['127.0.0.1:%1']\n")
                     .arg(agentPort)
                     .toUtf8());
    config.close();
    const quint16 prometheusPort = freePort();
    ChildProcess server;
    QVERIFY(server.start(prometheus,
                         {QStringLiteral("--config.file=") + configPath,
                          QStringLiteral("--storage.tsdb.path=") + dir.filePath("data"),
                          QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(prometheusPort),
                          QStringLiteral("--log.level=warn")}));

    // The target is up and three scrapes have gone in: enough for one moment
    // of which the agent has printed its own JSON.
    QJsonArray scraped;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     scraped = query(prometheusPort,
                                     QStringLiteral("count_over_time(up{job=\"vistrel\"}[1m])"
                                                    " and on() (up{job=\"vistrel\"} == 1)"));
                     return !scraped.isEmpty() && valueOf(scraped.at(0)) >= 3;
                 },
                 60000),
             server.isRunning() ? "Prometheus never scraped the agent" : server.stop().constData());

    // One moment: the series of a single scrape, told apart by the sample
    // number that came with them.
    const QJsonArray moment =
        query(prometheusPort, QStringLiteral("{job=\"vistrel\",__name__=~\"vistrel_samples_total|"
                                             "vistrel_cpu_usage_ratio|vistrel_memory_.*_bytes|"
                                             "vistrel_volume_.*_bytes\"}"));
    QVERIFY(!moment.isEmpty());
    QMap<QString, double> values;
    QMap<QString, double> volumeSizes;
    QMap<QString, double> volumeUsed;
    const double when = pointOf(moment.at(0)).at(0).toDouble();
    for (const QJsonValue& series : moment) {
        QCOMPARE(pointOf(series).at(0).toDouble(), when);
        const QString name = labelOf(series, "__name__");
        if (name == QLatin1String("vistrel_volume_size_bytes"))
            volumeSizes.insert(labelOf(series, "mount"), valueOf(series));
        else if (name == QLatin1String("vistrel_volume_used_bytes"))
            volumeUsed.insert(labelOf(series, "mount"), valueOf(series));
        else
            values.insert(name, valueOf(series));
    }
    const quint64 seq = quint64(values.value(QStringLiteral("vistrel_samples_total")));
    QVERIFY(seq > 0);
    QVERIFY(QTest::qWaitFor(
        [&] {
            agent.readOutput();
            return agent.samples.contains(seq);
        },
        10000));
    const QJsonObject sample = agent.samples.value(seq);

    // The same moment, as the agent told its WebSocket clients.
    const double cpu = values.value(QStringLiteral("vistrel_cpu_usage_ratio"));
    QVERIFY(cpu >= 0.0 && cpu <= 1.0);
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
    QCOMPARE(volumeSizes.size(), volumes.size());
    QCOMPARE(volumeUsed.size(), volumes.size());
    for (const QJsonValue& volume : volumes) {
        const QString mount = volume.toObject().value(QLatin1String("mount")).toString();
        QCOMPARE(volumeSizes.value(mount, -1.0),
                 volume.toObject().value(QLatin1String("total_bytes")).toDouble());
        QCOMPARE(volumeUsed.value(mount, -1.0),
                 volume.toObject().value(QLatin1String("used_bytes")).toDouble());
    }
    // The host as the hello message describes it.
    const QJsonArray host = query(prometheusPort, QStringLiteral("vistrel_host_info"));
    QCOMPARE(host.size(), 1);
    QCOMPARE(labelOf(host.at(0), "host"), agent.hello.value(QLatin1String("host")).toString());
    QCOMPARE(labelOf(host.at(0), "cpu_model"),
             agent.hello.value(QLatin1String("cpu_model")).toString());

    QVERIFY(server.isRunning());
    QVERIFY(agent.isRunning());
}

void TestPrometheusScrape::readmeScrapeConfigurationIsValid()
{
    // The configuration the README offers is one Prometheus takes as it stands.
    QFile readme(QStringLiteral(VISTREL_TEST_DATA "/../../README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QByteArray text = readme.readAll();
    const qsizetype section = text.indexOf("\n## Prometheus\n");
    QVERIFY(section >= 0);
    const qsizetype start = text.indexOf("```yaml\n", section);
    QVERIFY(start >= 0);
    const qsizetype end = text.indexOf("```", start + 8);
    QVERIFY(end > start);
    const QByteArray yaml = text.mid(start + 8, end - start - 8);
    QVERIFY(yaml.contains(":50557"));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile config(dir.filePath(QStringLiteral("prometheus.yml")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(yaml);
    config.close();
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(promtool, {QStringLiteral("check"), QStringLiteral("config"), config.fileName()});
    QVERIFY(check.waitForFinished(30000));
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0,
             check.readAll().constData());
}

QTEST_GUILESS_MAIN(TestPrometheusScrape)
#include "tst_prometheusscrape.moc"
