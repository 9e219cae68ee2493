#include "freeport.h"
#include "queryunits.h"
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

struct Panel
{
    QString title;
    QString unit;
    QStringList exprs;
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

// A variable's value as Grafana writes it into a Prometheus query: each value
// a regular expression matching it alone, escaped once more for the quoted
// string it goes into, several as alternatives.
QString asRegex(const QStringList& values)
{
    QStringList escaped;
    for (const QString& value : values) {
        QString regex;
        for (const QChar c : value) {
            if (c == u'\\')
                regex += QLatin1String("\\\\\\");
            else if (QStringView(u"^$*+?.()|{}[]").contains(c))
                regex += QLatin1String("\\\\");
            regex += c;
        }
        escaped.append(regex);
    }
    return escaped.size() == 1 ? escaped.first() : u'(' + escaped.join(u'|') + u')';
}

} // namespace

class TestGrafanaDashboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void importableAsItStands();
    void coversTheFleetsQuestions();
    void unitsOfQueries_data();
    void unitsOfQueries();
    void everyPanelHasOneRightUnit();
    void everyQueryRunsAgainstPrometheus();

private:
    QJsonObject variable(const QString& name) const;

    QJsonObject dashboard;
    QList<Query> queries;
    QList<Panel> panels;
};

QJsonObject TestGrafanaDashboard::variable(const QString& name) const
{
    for (const QJsonValue& v : dashboard.value(QLatin1String("templating"))
                                   .toObject()
                                   .value(QLatin1String("list"))
                                   .toArray())
        if (v.toObject().value(QLatin1String("name")).toString() == name)
            return v.toObject();
    return {};
}

void TestGrafanaDashboard::initTestCase()
{
    QFile file(QString::fromUtf8(kDashboard));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    dashboard = document.object();
    for (const QJsonObject& panel : panelsOf(dashboard.value(QLatin1String("panels")).toArray())) {
        if (panel.value(QLatin1String("type")).toString() == u"row")
            continue;
        Panel shown{panel.value(QLatin1String("title")).toString(),
                    panel.value(QLatin1String("fieldConfig"))
                        .toObject()
                        .value(QLatin1String("defaults"))
                        .toObject()
                        .value(QLatin1String("unit"))
                        .toString(),
                    {}};
        for (const QJsonValue& target : panel.value(QLatin1String("targets")).toArray()) {
            shown.exprs.append(target.toObject().value(QLatin1String("expr")).toString());
            queries.append({shown.title, shown.exprs.last()});
        }
        panels.append(shown);
    }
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
    // The hosts offered are those of the jobs chosen.
    const QJsonObject job = variables.value(QStringLiteral("job"));
    QCOMPARE(job.value(QLatin1String("type")).toString(), QStringLiteral("query"));
    QVERIFY(job.value(QLatin1String("multi")).toBool());
    QCOMPARE(job.value(QLatin1String("definition")).toString(),
             QStringLiteral("label_values(vistrel_build_info, job)"));
    QCOMPARE(host.value(QLatin1String("definition")).toString(),
             QStringLiteral("label_values(vistrel_build_info{job=~\"$job\"}, instance)"));

    // Every query follows the host variable, with node_exporter's label
    // names and no relabelling.
    for (const Query& query : std::as_const(queries)) {
        QVERIFY2(query.expr.contains(QLatin1String("instance=~\"$host\"")), qPrintable(query.expr));
        QVERIFY2(!query.expr.contains(QLatin1String("label_replace")), qPrintable(query.expr));
    }
    // And every selector in it follows both: one left unfiltered pulls in
    // another job's or exporter's series.
    static const QRegularExpression selector(
        QStringLiteral("\\b(?:vistrel|process)_[a-z0-9_]+\\b(\\{[^}]*\\})?"));
    for (const Query& query : std::as_const(queries))
        for (auto it = selector.globalMatch(query.expr); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QString matchers = m.captured(1);
            QVERIFY2(matchers.contains(QLatin1String("job=~\"$job\"")) &&
                         matchers.contains(QLatin1String("instance=~\"$host\"")),
                     qPrintable(query.panel + QLatin1String(": ") + m.captured(0)));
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

void TestGrafanaDashboard::unitsOfQueries_data()
{
    QTest::addColumn<QString>("expr");
    QTest::addColumn<QString>("dimension");
    QTest::newRow("bytes") << "vistrel_memory_cached_bytes{a=\"}\"}"
                           << "B";
    QTest::newRow("used bytes") << "vistrel_memory_total_bytes - vistrel_memory_available_bytes"
                                << "B";
    QTest::newRow("share of bytes") << "1 - vistrel_memory_available_bytes / "
                                       "vistrel_memory_total_bytes"
                                    << "1";
    QTest::newRow("byte rate") << "-rate(vistrel_disk_written_bytes_total{x=~\"$job\"}[5m])"
                               << "B/s";
    QTest::newRow("rate gauge") << "vistrel_disk_read_bytes_per_second"
                                << "B/s";
    QTest::newRow("busy share") << "rate(vistrel_disk_io_time_seconds_total[1m])"
                                << "1";
    QTest::newRow("per core")
        << "sum by (instance, mode) (rate(vistrel_cpu_seconds_total[1m])) / on (instance) "
           "group_left count by (instance) (vistrel_cpu_seconds_total{mode=\"idle\"})"
        << "1";
    QTest::newRow("latency") << "rate(vistrel_disk_read_time_seconds_total[1m]) / "
                                "rate(vistrel_disk_reads_completed_total[1m])"
                             << "s";
    QTest::newRow("operations") << "rate(vistrel_network_receive_errs_total[1m]) + "
                                   "rate(vistrel_network_receive_drop_total[1m])"
                                << "count/s";
    QTest::newRow("restarts") << "changes(process_start_time_seconds[1h])"
                              << "count";
    QTest::newRow("alarms") << "sum by (job, instance) (vistrel_fan_alarm)"
                            << "count";
    QTest::newRow("files left") << "vistrel_volume_files_free / vistrel_volume_files"
                                << "1";
    QTest::newRow("energy rate") << "rate(vistrel_energy_joules_total[1m])"
                                 << "J/s";
    QTest::newRow("power") << "vistrel_sensor_power_watts"
                           << "J/s";
    QTest::newRow("in a day") << "predict_linear(vistrel_volume_avail_bytes[6h], 86400)"
                              << "B";
    QTest::newRow("top groups") << "topk(10, rate(vistrel_group_cpu_seconds_total[1m]))"
                                << "1";
    QTest::newRow("temperature") << "max without (sensor) (vistrel_temperature_celsius)"
                                 << "°C";
    // What no unit can show: unlike things added.
    QTest::newRow("bytes and seconds") << "vistrel_memory_free_bytes + vistrel_uptime_seconds"
                                       << "";
    QTest::newRow("count and seconds") << "changes(process_start_time_seconds[1h]) + "
                                          "vistrel_last_collection_duration_seconds"
                                       << "";
}

void TestGrafanaDashboard::unitsOfQueries()
{
    QFETCH(QString, expr);
    QFETCH(QString, dimension);
    const QueryUnit unit = unitOfQuery(expr);
    QCOMPARE(unit.dimension, dimension);
    QCOMPARE(unit.error.isEmpty(), !dimension.isEmpty());
}

void TestGrafanaDashboard::everyPanelHasOneRightUnit()
{
    for (const Panel& panel : std::as_const(panels)) {
        QString dimension;
        for (const QString& expr : panel.exprs) {
            const QueryUnit unit = unitOfQuery(expr);
            QVERIFY2(unit.error.isEmpty(), qPrintable(panel.title + QLatin1String(": ") + expr +
                                                      QLatin1String(": ") + unit.error));
            // One axis, one unit: a count beside seconds reads as either.
            if (dimension.isEmpty())
                dimension = unit.dimension;
            QVERIFY2(unit.dimension == dimension,
                     qPrintable(panel.title + QLatin1String(" mixes ") + dimension +
                                QLatin1String(" and ") + unit.dimension));
        }
        const QStringList allowed = grafanaUnitsFor(dimension);
        QVERIFY2(allowed.contains(panel.unit),
                 qPrintable(QStringLiteral("%1 shows %2 as \"%3\", not one of %4")
                                .arg(panel.title, dimension, panel.unit,
                                     allowed.join(QLatin1String(", ")))));
    }
}

void TestGrafanaDashboard::everyQueryRunsAgainstPrometheus()
{
    const QString prometheus = findProgram(QStringLiteral("prometheus"));
    if (prometheus.isEmpty())
        QSKIP("prometheus is not installed (Debian package prometheus; scripts/setup installs it)");
    // Two agents in two jobs, one of them in both, and Prometheus itself, whose
    // own process_* families are those of any other exporter.
    JsonAgent first, second;
    const quint16 firstPort = freePort();
    QVERIFY(first.start(firstPort, 500));
    const quint16 secondPort = freePort();
    QVERIFY(second.start(secondPort, 500));
    const QString instance = QStringLiteral("127.0.0.1:%1").arg(firstPort);
    const QString other = QStringLiteral("127.0.0.1:%1").arg(secondPort);
    PrometheusServer server;
    QVERIFY(server.start(prometheus, {instance}, QStringLiteral("1s"),
                         QStringLiteral("  - job_name: vistrel-lab\n"
                                        "    static_configs:\n"
                                        "      - targets: ['%1', '%2']\n"
                                        "  - job_name: prometheus\n"
                                        "    static_configs:\n"
                                        "      - targets: ['{self}']\n")
                             .arg(instance, other)
                             .toUtf8()));

    // Enough scrapes of every target for a rate over the range the queries
    // are given.
    QVERIFY2(
        QTest::qWaitFor(
            [&] {
                const QJsonArray up =
                    server.query(QStringLiteral("count(count_over_time(up[1m]) >= 8 and up == 1)"));
                return !up.isEmpty() && up.at(0).toObject()
                                                .value(QLatin1String("value"))
                                                .toArray()
                                                .at(1)
                                                .toString()
                                                .toInt() == 4;
            },
            60000),
        server.isRunning() ? "Prometheus never scraped all targets" : server.stop().constData());

    // The variables' own queries, as Grafana runs them: label_values(selector, label).
    const auto valuesOf = [&](const QString& name, const QString& jobValue) {
        static const QRegularExpression call(
            QStringLiteral("^label_values\\((.*),\\s*([a-z_]+)\\)$"));
        const QRegularExpressionMatch m =
            call.match(variable(name).value(QLatin1String("definition")).toString());
        QSet<QString> found;
        if (!m.hasMatch())
            return QStringList();
        QString selector = m.captured(1);
        selector.replace(QLatin1String("$job"), jobValue);
        for (const QJsonValue& series : server.query(selector))
            found.insert(series.toObject()
                             .value(QLatin1String("metric"))
                             .toObject()
                             .value(m.captured(2))
                             .toString());
        found.remove(QString());
        QStringList sorted = found.values();
        sorted.sort();
        return sorted;
    };
    // "All" as Grafana fills it in: the variable's own all value when it has
    // one, else every value it offers.
    const auto allOf = [&](const QString& name, const QStringList& values) {
        const QString allValue = variable(name).value(QLatin1String("allValue")).toString();
        return allValue.isEmpty() ? asRegex(values) : allValue;
    };

    // What this host has: the families with a series in a scrape of it.
    const std::optional<QByteArray> text =
        httpGet(QStringLiteral("http://%1/metrics").arg(instance));
    QVERIFY(text);
    QSet<QString> offered;
    static const QRegularExpression sampleName(QStringLiteral("^([a-z_:][a-z0-9_:]*)[{ ]"));
    for (const QByteArray& line : text->split('\n')) {
        const QRegularExpressionMatch m = sampleName.match(QString::fromUtf8(line));
        if (m.hasMatch())
            offered.insert(m.captured(1));
    }

    struct Choice
    {
        QString job;      // what $job becomes
        QStringList jobs; // the jobs whose series it may show
        QStringList hosts;
    };
    const QStringList jobs = valuesOf(QStringLiteral("job"), QString());
    QCOMPARE(jobs, QStringList({QStringLiteral("vistrel"), QStringLiteral("vistrel-lab")}));
    QList<Choice> choices;
    for (const QString& job : jobs)
        choices.append({asRegex({job}), {job}, {}});
    choices.append({allOf(QStringLiteral("job"), jobs), jobs, {}});
    for (Choice& choice : choices)
        choice.hosts = valuesOf(QStringLiteral("host"), choice.job);
    QCOMPARE(choices.at(0).hosts, QStringList({instance}));
    QCOMPARE(choices.at(1).hosts.size(), 2);
    QVERIFY(choices.at(1).hosts.contains(instance) && choices.at(1).hosts.contains(other));
    QCOMPARE(choices.at(2).hosts, choices.at(1).hosts);

    QSet<QString> lacking;
    for (const Choice& choice : std::as_const(choices)) {
        const QString hosts = allOf(QStringLiteral("host"), choice.hosts);
        int withData = 0;
        for (const Query& query : std::as_const(queries)) {
            QString expr = query.expr;
            // As Grafana fills them in for the job, all its hosts and a range
            // a few scrapes long.
            expr.replace(QLatin1String("$host"), hosts);
            expr.replace(QLatin1String("$job"), choice.job);
            expr.replace(QLatin1String("$__rate_interval"), QLatin1String("10s"));
            const QString where = query.panel + QLatin1String(": ") + expr;
            const QJsonObject answer = server.answer(expr);
            QVERIFY2(answer.value(QLatin1String("status")).toString() == u"success",
                     qPrintable(where + QLatin1String(": ") +
                                answer.value(QLatin1String("error")).toString()));
            const QJsonArray result = answer.value(QLatin1String("data"))
                                          .toObject()
                                          .value(QLatin1String("result"))
                                          .toArray();
            // Only the chosen job's agents, each series saying whose it is.
            for (const QJsonValue& series : result) {
                const QJsonObject labels =
                    series.toObject().value(QLatin1String("metric")).toObject();
                const QString job = labels.value(QLatin1String("job")).toString();
                const QString host = labels.value(QLatin1String("instance")).toString();
                QVERIFY2(choice.jobs.contains(job) && choice.hosts.contains(host),
                         qPrintable(where + QLatin1String(" shows job \"") + job +
                                    QLatin1String("\" instance \"") + host + u'"'));
            }
            const QSet<QString> families = familiesIn(expr);
            bool hasAll = !families.isEmpty();
            for (const QString& family : families)
                hasAll = hasAll && offered.contains(family);
            if (hasAll) {
                QVERIFY2(!result.isEmpty(), qPrintable(where));
                ++withData;
            } else {
                for (const QString& family : families)
                    if (!offered.contains(family))
                        lacking.insert(family);
            }
        }
        // CPU, memory, the agent itself and the network are on every host.
        QVERIFY(withData >= 15);
    }
    QStringList missing = lacking.values();
    missing.sort();
    if (!missing.isEmpty())
        qInfo().noquote() << "this host has no" << missing.join(QLatin1String(", "));
    QVERIFY(first.isRunning());
    QVERIFY(second.isRunning());
}

QTEST_GUILESS_MAIN(TestGrafanaDashboard)
#include "tst_grafanadashboard.moc"
