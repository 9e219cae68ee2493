#include "freeport.h"
#include "realprogram.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

const char kDashboard[] = VISTREL_TEST_DATA "/../../packaging/grafana/vistrel-dashboard.json";

struct Query
{
    QString panel;
    QString expr;
};

// Every panel, those inside rows too.
QList<QJsonObject> panelsOf(const QJsonArray& panels)
{
    QList<QJsonObject> all;
    for (const QJsonValue& value : panels) {
        const QJsonObject panel = value.toObject();
        all.append(panel);
        all += panelsOf(panel.value(QLatin1String("panels")).toArray());
    }
    return all;
}

// The metric names an expression reads.
QSet<QString> familiesIn(const QString& expr)
{
    static const QRegularExpression name(QStringLiteral("\\b((vistrel|process)_[a-z0-9_]+)\\b"));
    QSet<QString> names;
    for (auto it = name.globalMatch(expr); it.hasNext();)
        names.insert(it.next().captured(1));
    return names;
}

} // namespace

class TestGrafanaDashboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void importableAsItStands();
    void coversTheFleetsQuestions();
    void everyQueryRunsAgainstPrometheus();

private:
    QJsonObject dashboard;
    QList<Query> queries;
};

void TestGrafanaDashboard::initTestCase()
{
    QFile file(QString::fromUtf8(kDashboard));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    dashboard = document.object();
    for (const QJsonObject& panel : panelsOf(dashboard.value(QLatin1String("panels")).toArray()))
        for (const QJsonValue& target : panel.value(QLatin1String("targets")).toArray())
            queries.append({panel.value(QLatin1String("title")).toString(),
                            target.toObject().value(QLatin1String("expr")).toString()});
    QVERIFY(queries.size() > 20);
}

void TestGrafanaDashboard::importableAsItStands()
{
    // What Grafana's import needs: a title, a uid of its own, panels with
    // their places, and the data source chosen by a variable rather than
    // named after somebody's server.
    QVERIFY(!dashboard.value(QLatin1String("title")).toString().isEmpty());
    QVERIFY(!dashboard.value(QLatin1String("uid")).toString().isEmpty());
    QVERIFY(dashboard.value(QLatin1String("schemaVersion")).toInt() >= 30);
    QVERIFY(!dashboard.contains(QLatin1String("id")) ||
            dashboard.value(QLatin1String("id")).isNull());
    QMap<QString, QJsonObject> variables;
    for (const QJsonValue& v : dashboard.value(QLatin1String("templating"))
                                   .toObject()
                                   .value(QLatin1String("list"))
                                   .toArray())
        variables.insert(v.toObject().value(QLatin1String("name")).toString(), v.toObject());
    QCOMPARE(variables.value(QStringLiteral("datasource")).value(QLatin1String("type")).toString(),
             QStringLiteral("datasource"));
    QCOMPARE(variables.value(QStringLiteral("datasource")).value(QLatin1String("query")).toString(),
             QStringLiteral("prometheus"));
    const QJsonObject host = variables.value(QStringLiteral("host"));
    QCOMPARE(host.value(QLatin1String("type")).toString(), QStringLiteral("query"));
    QVERIFY(host.value(QLatin1String("multi")).toBool());

    QSet<int> ids;
    for (const QJsonObject& panel : panelsOf(dashboard.value(QLatin1String("panels")).toArray())) {
        const QString title = panel.value(QLatin1String("title")).toString();
        const int id = panel.value(QLatin1String("id")).toInt();
        QVERIFY2(id > 0 && !ids.contains(id), qPrintable(title));
        ids.insert(id);
        const QJsonObject place = panel.value(QLatin1String("gridPos")).toObject();
        QVERIFY2(place.value(QLatin1String("w")).toInt() > 0 &&
                     place.value(QLatin1String("x")).toInt() +
                             place.value(QLatin1String("w")).toInt() <=
                         24,
                 qPrintable(title));
        if (panel.value(QLatin1String("type")).toString() == u"row")
            continue;
        QCOMPARE(panel.value(QLatin1String("datasource"))
                     .toObject()
                     .value(QLatin1String("uid"))
                     .toString(),
                 QStringLiteral("${datasource}"));
        QVERIFY2(!panel.value(QLatin1String("targets")).toArray().isEmpty(), qPrintable(title));
    }
    // Every query follows the host variable, with node_exporter's label
    // names and no relabelling.
    for (const Query& query : std::as_const(queries)) {
        QVERIFY2(query.expr.contains(QLatin1String("instance=~\"$host\"")), qPrintable(query.expr));
        QVERIFY2(!query.expr.contains(QLatin1String("label_replace")), qPrintable(query.expr));
    }
}

void TestGrafanaDashboard::coversTheFleetsQuestions()
{
    QSet<QString> read;
    QString all;
    for (const Query& query : std::as_const(queries)) {
        read += familiesIn(query.expr);
        all += query.expr + u'\n';
    }
    for (const char* family :
         {"vistrel_cpu_seconds_total", "vistrel_memory_available_bytes",
          "vistrel_memory_cached_bytes", "vistrel_disk_read_bytes_total",
          "vistrel_disk_written_bytes_total", "vistrel_disk_reads_completed_total",
          "vistrel_disk_read_time_seconds_total", "vistrel_network_receive_bytes_total",
          "vistrel_network_transmit_errs_total", "vistrel_volume_avail_bytes",
          "vistrel_gpu_utilization_ratio", "vistrel_cpu_temperature_celsius", "vistrel_fan_alarm",
          "vistrel_temperature_alarm", "vistrel_electrical_alarm", "process_cpu_seconds_total",
          "process_resident_memory_bytes"})
        QVERIFY2(read.contains(QLatin1String(family)), family);
    QVERIFY(all.contains(QLatin1String("predict_linear(vistrel_volume_avail_bytes")));
    // Rates only of counters: a gauge's rate is silently wrong.
    static const QRegularExpression rateOf(QStringLiteral("rate\\(([a-z0-9_]+)"));
    for (auto it = rateOf.globalMatch(all); it.hasNext();) {
        const QString counter = it.next().captured(1);
        QVERIFY2(counter.endsWith(QLatin1String("_total")), qPrintable(counter));
    }
}

void TestGrafanaDashboard::everyQueryRunsAgainstPrometheus()
{
    const QString prometheus = findProgram(QStringLiteral("prometheus"));
    if (prometheus.isEmpty())
        QSKIP("prometheus is not installed (Debian package prometheus; scripts/setup installs it)");
    const quint16 agentPort = freePort();
    JsonAgent agent;
    QVERIFY(agent.start(agentPort, 500));
    const QString instance = QStringLiteral("127.0.0.1:%1").arg(agentPort);
    PrometheusServer server;
    QVERIFY(server.start(prometheus, {instance}, QStringLiteral("1s")));

    // Enough scrapes for a rate over the range the queries are given.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const QJsonArray up = server.query(
                         QStringLiteral("count_over_time(up{job=\"vistrel\"}[1m]) and on() "
                                        "(up{job=\"vistrel\"} == 1)"));
                     return !up.isEmpty() && up.at(0).toObject()
                                                     .value(QLatin1String("value"))
                                                     .toArray()
                                                     .at(1)
                                                     .toString()
                                                     .toDouble() >= 8;
                 },
                 60000),
             server.isRunning() ? "Prometheus never scraped the agent" : server.stop().constData());

    // The host variable's own query finds this agent.
    const QJsonArray hosts = server.query(QStringLiteral("vistrel_build_info{job=~\".+\"}"));
    QCOMPARE(hosts.size(), 1);
    QCOMPARE(hosts.at(0)
                 .toObject()
                 .value(QLatin1String("metric"))
                 .toObject()
                 .value(QLatin1String("instance"))
                 .toString(),
             instance);

    // What this host has: the families of a scrape of it.
    const std::optional<QByteArray> text =
        httpGet(QStringLiteral("http://%1/metrics").arg(instance));
    QVERIFY(text);
    QSet<QString> offered;
    for (const QByteArray& line : text->split('\n'))
        if (line.startsWith("# TYPE "))
            offered.insert(QString::fromUtf8(line.split(' ').at(2)));

    int withData = 0;
    for (const Query& query : std::as_const(queries)) {
        QString expr = query.expr;
        // As Grafana fills them in for one host and a range a few scrapes long.
        expr.replace(QLatin1String("$host"), instance);
        expr.replace(QLatin1String("$job"), QLatin1String(".+"));
        expr.replace(QLatin1String("$__rate_interval"), QLatin1String("10s"));
        const QJsonObject answer = server.answer(expr);
        QVERIFY2(answer.value(QLatin1String("status")).toString() == u"success",
                 qPrintable(query.panel + QLatin1String(": ") + expr + QLatin1String(": ") +
                            answer.value(QLatin1String("error")).toString()));
        const QJsonArray result =
            answer.value(QLatin1String("data")).toObject().value(QLatin1String("result")).toArray();
        const QSet<QString> families = familiesIn(expr);
        bool hasAll = !families.isEmpty();
        for (const QString& family : families)
            hasAll = hasAll && offered.contains(family);
        if (hasAll) {
            QVERIFY2(!result.isEmpty(), qPrintable(query.panel + QLatin1String(": ") + expr));
            ++withData;
        } else {
            qInfo().noquote() << query.panel << ": this host has no"
                              << families.values().join(u'/');
        }
    }
    // CPU, memory, the agent itself and the network are on every host.
    QVERIFY(withData >= 15);
    QVERIFY(agent.isRunning());
}

QTEST_GUILESS_MAIN(TestGrafanaDashboard)
#include "tst_grafanadashboard.moc"
