/*
 * Checks the two Grafana dashboards, one for each metric naming, first as JSON and then against
 * live servers. initTestCase() parses both files once into Dashboard records, and the tests after
 * it only read those. The static tests look at import rules, parity of the two files, the metric
 * families read and the units of queries and axes. The last test starts agents, Prometheus and,
 * where installed, node_exporter, fills in the template variables as Grafana would, runs each
 * query and checks the labels and data that come back.
 */
#include "exposition.h"
#include "freeport.h"
#include "queryunits.h"
#include "realprogram.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The macro must be a string literal, since the compiler joins it to the rest. The closing slash
// matters: fileOf() appends a bare file name.
const char kDashboards[] = VISTREL_TEST_DATA "/../../packaging/grafana/";

// One target of a panel. The panel's title is there to name the place in a failure message, and
// the legend so that its labels can be checked against the series returned.
struct Query
{
    QString panel;
    QString expr;
    QString legend;
};

// One panel that is not a row, with its expressions together, because they share an axis and so
// have to agree on a unit.
struct Panel
{
    QString title;
    QString unit;
    QStringList exprs;
};

// One dashboard file as the tests read it.
struct Dashboard
{
    QJsonObject json;
    QList<QJsonObject> all; // every panel, rows and those inside them too
    QList<Query> queries;
    QList<Panel> panels;

    // The first match wins. An unknown name gives an empty object, from which later lookups read
    // empty strings.
    QJsonObject variable(const QString& name) const
    {
        for (const QJsonValue& v : json.value(QLatin1String("templating"))
                                       .toObject()
                                       .value(QLatin1String("list"))
                                       .toArray())
            if (v.toObject().value(QLatin1String("name")).toString() == name)
                return v.toObject();
        return {};
    }
};

// A missing key on the way down gives an empty object, so a panel without a unit gives an empty
// string. Only the panel's default is read, not overrides for single fields.
QString unitOf(const QJsonObject& panel)
{
    return panel.value(QLatin1String("fieldConfig"))
        .toObject()
        .value(QLatin1String("defaults"))
        .toObject()
        .value(QLatin1String("unit"))
        .toString();
}

// Every panel, those inside rows too.
QList<QJsonObject> panelsOf(const QJsonArray& panels)
{
    QList<QJsonObject> all;
    for (const QJsonValue& value : panels) {
        const QJsonObject panel = value.toObject();
        all.append(panel);
        // A row may keep its panels in an array of its own; without that key the array is empty
        // and the recursion ends. A parent comes before its children: row A holding B and C, then
        // D, gives A, B, C, D.
        all += panelsOf(panel.value(QLatin1String("panels")).toArray());
    }
    return all;
}

// The metric names an expression reads.
QSet<QString> familiesIn(const QString& expr)
{
    // A metric is known by its prefix, so rate(node_load1[5m]) / 2 gives just node_load1. A family
    // with another prefix goes unseen by the checks built on this; a new prefix has to be added
    // here and to the selector pattern in importableAsItStands().
    static const QRegularExpression name(
        QStringLiteral("\\b((vistrel|process|node)_[A-Za-z0-9_]+)\\b"));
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
    // Prometheus anchors the expression at both ends, so vistrel does not match vistrel-lab. An
    // empty list gives (), which matches just an empty or absent label.
    return escaped.size() == 1 ? escaped.first() : u'(' + escaped.join(u'|') + u')';
}

// A chip with an input and an alarm of each kind the dashboards show, as the
// kernel's hwmon class gives it below a sysfs root.
bool writeChip(const QString& sysfs)
{
    const QDir chip(sysfs + QLatin1String("/class/hwmon/hwmon0"));
    if (!chip.mkpath(QStringLiteral(".")))
        return false;
    // The kernel's hwmon files count in thousandths of a degree, volt or ampere and in millionths
    // of a watt or joule: 45000 is 45 °C, 500 is 0.5 A, 5000000 is 5 W. The alarms are 0 because
    // their series need to exist, not to be raised.
    const QList<QPair<const char*, const char*>> files = {{"name", "nct6775"},
                                                          {"temp1_input", "45000"},
                                                          {"temp1_alarm", "0"},
                                                          {"fan1_input", "1200"},
                                                          {"fan1_alarm", "0"},
                                                          {"in0_input", "1000"},
                                                          {"in0_alarm", "0"},
                                                          {"curr1_input", "500"},
                                                          {"curr1_alarm", "0"},
                                                          {"power1_input", "5000000"},
                                                          {"power1_average", "4000000"},
                                                          {"power1_alarm", "0"},
                                                          {"energy1_input", "123000000"}};
    for (const auto& [name, value] : files) {
        QFile file(chip.filePath(QLatin1String(name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(value) + '\n') < 0)
            return false;
    }
    return true;
}

// The dashboard of each naming of /metrics: the default one, and its variant
// over node_exporter's names for --metrics-names node.
void namings()
{
    // The column's name and type have to match the QFETCH of each test that uses these rows.
    QTest::addColumn<QString>("naming");
    QTest::newRow("vistrel") << QStringLiteral("vistrel");
    QTest::newRow("node") << QStringLiteral("node");
}

QString fileOf(const QString& naming)
{
    // vistrel gives vistrel-dashboard.json and node gives vistrel-node-dashboard.json.
    return QString::fromUtf8(kDashboards) +
           (naming == u"vistrel" ? QStringLiteral("vistrel-dashboard.json")
                                 : QStringLiteral("vistrel-%1-dashboard.json").arg(naming));
}

} // namespace

// Qt Test runs initTestCase() before the tests and their _data functions, so dashboards is filled
// by the time one of them reads it.
class TestGrafanaDashboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void importableAsItStands_data() { namings(); }
    void importableAsItStands();
    void variantHasEveryPanel();
    void coversTheFleetsQuestions_data();
    void coversTheFleetsQuestions();
    void unitsOfQueries_data();
    void unitsOfQueries();
    void everyPanelHasOneRightUnit_data() { namings(); }
    void everyPanelHasOneRightUnit();
    void everyQueryRunsAgainstPrometheus_data();
    void everyQueryRunsAgainstPrometheus();

private:
    // Both are read by initTestCase(), which fails without either.
    const Dashboard& dashboardOf(const QString& naming) const
    {
        // Dereferences without a check, so the naming has to be one that initTestCase() loaded.
        // The reference stays valid because the map is not changed after that.
        return *dashboards.constFind(naming);
    }

    QMap<QString, Dashboard> dashboards;
};

void TestGrafanaDashboard::initTestCase()
{
    // A new naming has to be added here as well as to the data rows, or dashboardOf() has no entry
    // to return for it.
    for (const QString& naming : {QStringLiteral("vistrel"), QStringLiteral("node")}) {
        QFile file(fileOf(naming));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        // Checked before the document is used: after a parse error it is null and would read as a
        // dashboard without panels.
        QVERIFY2(error.error == QJsonParseError::NoError,
                 qPrintable(file.fileName() + QLatin1String(": ") + error.errorString()));
        // The subscript inserts an empty entry and returns a reference to it, so the lines below
        // fill the map's own copy in place.
        Dashboard& dashboard = dashboards[naming];
        dashboard.json = document.object();
        dashboard.all = panelsOf(dashboard.json.value(QLatin1String("panels")).toArray());
        for (const QJsonObject& panel : std::as_const(dashboard.all)) {
            // A row is a heading without a query. The panels inside it are already in the flat
            // list, so skipping it loses none of them.
            if (panel.value(QLatin1String("type")).toString() == u"row")
                continue;
            Panel shown{panel.value(QLatin1String("title")).toString(), unitOf(panel), {}};
            for (const QJsonValue& target : panel.value(QLatin1String("targets")).toArray()) {
                // A target without an expr is kept as an empty string, so that
                // importableAsItStands() fails on it for lacking the host filter.
                shown.exprs.append(target.toObject().value(QLatin1String("expr")).toString());
                dashboard.queries.append(
                    {shown.title, shown.exprs.last(),
                     target.toObject().value(QLatin1String("legendFormat")).toString()});
            }
            dashboard.panels.append(shown);
        }
        // Guards against passing for nothing: if no targets were found, the loops over queries in
        // the tests would have nothing to fail on.
        QVERIFY(dashboard.queries.size() > 20);
    }
}

void TestGrafanaDashboard::importableAsItStands()
{
    QFETCH(QString, naming);
    const Dashboard& shown = dashboardOf(naming);
    const QJsonObject& dashboard = shown.json;
    // What Grafana's import needs: a title, a uid of its own, panels with
    // their places, and the data source chosen by a variable rather than
    // named after somebody's server.
    QVERIFY(!dashboard.value(QLatin1String("title")).toString().isEmpty());
    QVERIFY(!dashboard.value(QLatin1String("uid")).toString().isEmpty());
    QVERIFY(dashboard.value(QLatin1String("schemaVersion")).toInt() >= 30);
    // An id belongs to the database of one Grafana, so a file meant for import into any of them
    // has to leave it out or null.
    QVERIFY(!dashboard.contains(QLatin1String("id")) ||
            dashboard.value(QLatin1String("id")).isNull());
    // A variable that is missing reads as an empty object and then fails the comparisons below
    // with an empty string.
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
    // Several hosts can be chosen at once, which is why the queries have to compare with =~ and
    // not with =.
    QVERIFY(host.value(QLatin1String("multi")).toBool());

    // Ids are unique over the whole dashboard, panels inside rows included; variantHasEveryPanel()
    // pairs panels by them.
    QSet<int> ids;
    for (const QJsonObject& panel : shown.all) {
        const QString title = panel.value(QLatin1String("title")).toString();
        const int id = panel.value(QLatin1String("id")).toInt();
        // A missing id reads as 0, so it fails here just as a repeated one does.
        QVERIFY2(id > 0 && !ids.contains(id), qPrintable(title));
        ids.insert(id);
        const QJsonObject place = panel.value(QLatin1String("gridPos")).toObject();
        // Grafana's grid is 24 columns wide: x 12 with w 12 just fits, while x 16 with w 12 would
        // end at 28.
        QVERIFY2(place.value(QLatin1String("w")).toInt() > 0 &&
                     place.value(QLatin1String("x")).toInt() +
                             place.value(QLatin1String("w")).toInt() <=
                         24,
                 qPrintable(title));
        if (panel.value(QLatin1String("type")).toString() == u"row")
            continue;
        // The literal text of the variable reference, not a uid: Grafana puts the chosen data
        // source in its place.
        QCOMPARE(panel.value(QLatin1String("datasource"))
                     .toObject()
                     .value(QLatin1String("uid"))
                     .toString(),
                 QStringLiteral("${datasource}"));
        QVERIFY2(!panel.value(QLatin1String("targets")).toArray().isEmpty(), qPrintable(title));
        // Grafana tells a panel's queries apart by their letters.
        QSet<QString> letters;
        for (const QJsonValue& target : panel.value(QLatin1String("targets")).toArray()) {
            const QString letter = target.toObject().value(QLatin1String("refId")).toString();
            QVERIFY2(!letter.isEmpty() && !letters.contains(letter), qPrintable(title));
            letters.insert(letter);
        }
    }
    // The hosts offered are those of the jobs chosen.
    const QJsonObject job = variables.value(QStringLiteral("job"));
    QCOMPARE(job.value(QLatin1String("type")).toString(), QStringLiteral("query"));
    QVERIFY(job.value(QLatin1String("multi")).toBool());
    // vistrel_build_info marks a target as an agent, so a job or host that has only other
    // exporters is not offered. The last test parses these two definitions to run them itself.
    QCOMPARE(job.value(QLatin1String("definition")).toString(),
             QStringLiteral("label_values(vistrel_build_info, job)"));
    QCOMPARE(host.value(QLatin1String("definition")).toString(),
             QStringLiteral("label_values(vistrel_build_info{job=~\"$job\"}, instance)"));

    // Every query follows the host variable, with node_exporter's label
    // names and no relabelling.
    for (const Query& query : shown.queries) {
        // A coarse look at the whole expression: one filtered selector is enough to pass here. The
        // loop further down looks at each selector by itself.
        QVERIFY2(query.expr.contains(QLatin1String("instance=~\"$host\"")), qPrintable(query.expr));
        QVERIFY2(!query.expr.contains(QLatin1String("label_replace")), qPrintable(query.expr));
    }
    // And every selector in it follows both: one left unfiltered pulls in
    // another job's or exporter's series.
    static const QRegularExpression selector(
        QStringLiteral("\\b(?:vistrel|process|node)_[A-Za-z0-9_]+\\b(\\{[^}]*\\})?"));
    // The braces are optional in the pattern so that a bare metric name matches too, with an empty
    // capture that fails both conditions. The capture ends at the first closing brace, so a label
    // value holding one would cut off the filters after it.
    for (const Query& query : shown.queries)
        for (auto it = selector.globalMatch(query.expr); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QString matchers = m.captured(1);
            QVERIFY2(matchers.contains(QLatin1String("job=~\"$job\"")) &&
                         matchers.contains(QLatin1String("instance=~\"$host\"")),
                     qPrintable(query.panel + QLatin1String(": ") + m.captured(0)));
        }
}

void TestGrafanaDashboard::variantHasEveryPanel()
{
    // The variant shows what the default shows, panel by panel, in the same
    // places and units, over the same variables.
    const Dashboard& original = dashboardOf(QStringLiteral("vistrel"));
    const Dashboard& variant = dashboardOf(QStringLiteral("node"));
    // Compared whole, the order of the list included, so a change to a variable has to be made in
    // both files.
    QCOMPARE(variant.json.value(QLatin1String("templating")),
             original.json.value(QLatin1String("templating")));
    // Grafana knows a dashboard by its uid, so two files with the same one could not be installed
    // side by side.
    QVERIFY(variant.json.value(QLatin1String("uid")) != original.json.value(QLatin1String("uid")));
    // Panels are paired by id, not by position. take() removes each one matched, so what is left
    // at the end is in the variant only, and an id without a match gives an empty object.
    QMap<int, QJsonObject> byId;
    for (const QJsonObject& panel : variant.all)
        byId.insert(panel.value(QLatin1String("id")).toInt(), panel);
    for (const QJsonObject& panel : original.all) {
        const QString title = panel.value(QLatin1String("title")).toString();
        const QJsonObject counterpart = byId.take(panel.value(QLatin1String("id")).toInt());
        QVERIFY2(!counterpart.isEmpty(), qPrintable(title + QLatin1String(" has no counterpart")));
        // A key missing on both sides compares equal. The targets are not compared here, since the
        // two dashboards read different names.
        for (const char* key : {"type", "title", "description", "gridPos", "options"})
            QVERIFY2(counterpart.value(QLatin1String(key)) == panel.value(QLatin1String(key)),
                     qPrintable(title + QLatin1String(": ") + QLatin1String(key)));
        QCOMPARE(unitOf(counterpart), unitOf(panel));
        // The variant may have more queries in a panel than the default, but not fewer.
        QVERIFY2(counterpart.value(QLatin1String("targets")).toArray().size() >=
                     panel.value(QLatin1String("targets")).toArray().size(),
                 qPrintable(title));
    }
    QVERIFY2(byId.isEmpty(), "the variant has panels the default has not");
}

void TestGrafanaDashboard::coversTheFleetsQuestions_data()
{
    // Each of families has to be read by some query, predicted has to appear as text in one, and
    // foreign is a pattern that may match none of the families read.
    QTest::addColumn<QString>("naming");
    QTest::addColumn<QStringList>("families");
    QTest::addColumn<QString>("predicted");
    // What a dashboard of one naming never reads: the other naming's names
    // for the same families.
    QTest::addColumn<QString>("foreign");
    QTest::newRow("vistrel") << QStringLiteral("vistrel")
                             << QStringList{QStringLiteral("vistrel_cpu_seconds_total"),
                                            QStringLiteral("vistrel_memory_available_bytes"),
                                            QStringLiteral("vistrel_memory_cached_bytes"),
                                            QStringLiteral("vistrel_swap_used_bytes"),
                                            QStringLiteral("vistrel_disk_read_bytes_total"),
                                            QStringLiteral("vistrel_disk_written_bytes_total"),
                                            QStringLiteral("vistrel_disk_reads_completed_total"),
                                            QStringLiteral("vistrel_disk_read_time_seconds_total"),
                                            QStringLiteral("vistrel_network_receive_bytes_total"),
                                            QStringLiteral("vistrel_network_transmit_errs_total"),
                                            QStringLiteral("vistrel_volume_avail_bytes"),
                                            QStringLiteral("vistrel_gpu_utilization_ratio"),
                                            QStringLiteral("vistrel_cpu_temperature_celsius"),
                                            QStringLiteral("vistrel_temperature_celsius"),
                                            QStringLiteral("vistrel_fan_alarm"),
                                            QStringLiteral("vistrel_temperature_alarm"),
                                            QStringLiteral("vistrel_electrical_alarm"),
                                            QStringLiteral("process_cpu_seconds_total"),
                                            QStringLiteral("process_resident_memory_bytes")}
                             << QStringLiteral("predict_linear(vistrel_volume_avail_bytes")
                             << QStringLiteral("^node_");
    // The foreign pattern is anchored right after vistrel_, so it refuses
    // vistrel_temperature_celsius but lets vistrel_gpu_temperature_celsius and
    // vistrel_group_cpu_seconds_total pass. Its last alternative refuses any vistrel_ name that
    // ends in _alarm.
    QTest::newRow("node")
        << QStringLiteral("node")
        << QStringList{QStringLiteral("node_cpu_seconds_total"),
                       QStringLiteral("node_load1"),
                       QStringLiteral("node_memory_MemTotal_bytes"),
                       QStringLiteral("node_memory_MemAvailable_bytes"),
                       QStringLiteral("node_memory_Cached_bytes"),
                       QStringLiteral("node_memory_SwapTotal_bytes"),
                       QStringLiteral("node_memory_SwapFree_bytes"),
                       QStringLiteral("node_disk_read_bytes_total"),
                       QStringLiteral("node_disk_written_bytes_total"),
                       QStringLiteral("node_disk_reads_completed_total"),
                       QStringLiteral("node_disk_read_time_seconds_total"),
                       QStringLiteral("node_network_receive_bytes_total"),
                       QStringLiteral("node_network_transmit_errs_total"),
                       QStringLiteral("node_filesystem_avail_bytes"),
                       QStringLiteral("node_filesystem_files_free"),
                       QStringLiteral("vistrel_gpu_utilization_ratio"),
                       QStringLiteral("vistrel_cpu_temperature_celsius"),
                       QStringLiteral("vistrel_gpu_temperature_celsius"),
                       QStringLiteral("node_hwmon_temp_celsius"),
                       QStringLiteral("node_hwmon_fan_rpm"),
                       QStringLiteral("node_hwmon_fan_alarm"),
                       QStringLiteral("node_hwmon_temp_alarm"),
                       QStringLiteral("node_hwmon_in_alarm"),
                       QStringLiteral("vistrel_group_cpu_seconds_total"),
                       QStringLiteral("process_cpu_seconds_total"),
                       QStringLiteral("process_resident_memory_bytes"),
                       QStringLiteral("vistrel_host_info")}
        << QStringLiteral("predict_linear(node_filesystem_avail_bytes")
        // The families node_exporter has under names of its own.
        << QStringLiteral("^vistrel_(cpu_seconds|load|memory|swap|disk_.*_total|network_.*_total|"
                          "volume|temperature_|fan|voltage|current|sensor_power|energy|"
                          "electrical|.*_alarm$)");
}

void TestGrafanaDashboard::coversTheFleetsQuestions()
{
    QFETCH(QString, naming);
    QFETCH(QStringList, families);
    QFETCH(QString, predicted);
    QFETCH(QString, foreign);
    QSet<QString> read;
    QString all;
    for (const Query& query : dashboardOf(naming).queries) {
        read += familiesIn(query.expr);
        // The line break keeps the text searches below from joining the end of one expression to
        // the start of the next.
        all += query.expr + u'\n';
    }
    for (const QString& family : std::as_const(families))
        QVERIFY2(read.contains(family), qPrintable(family));
    QVERIFY(all.contains(predicted));
    const QRegularExpression other(foreign);
    // An invalid pattern would match nothing and so let every family pass.
    QVERIFY(other.isValid());
    for (const QString& family : std::as_const(read))
        QVERIFY2(!other.match(family).hasMatch(), qPrintable(family));
    // Rates only of counters: a gauge's rate is silently wrong.
    static const QRegularExpression rateOf(QStringLiteral("rate\\(([a-z0-9_]+)"));
    // Without a word boundary in front, irate( is covered too. The name ends at the first brace or
    // bracket: rate(node_disk_read_bytes_total{...}[5m]) gives node_disk_read_bytes_total.
    for (auto it = rateOf.globalMatch(all); it.hasNext();) {
        const QString counter = it.next().captured(1);
        QVERIFY2(counter.endsWith(QLatin1String("_total")), qPrintable(counter));
    }
}

// Rows that try the unit reckoning itself on known expressions, so that
// everyPanelHasOneRightUnit() can lean on it. An empty dimension means that unitOfQuery() has to
// report an error.
void TestGrafanaDashboard::unitsOfQueries_data()
{
    QTest::addColumn<QString>("expr");
    QTest::addColumn<QString>("dimension");
    // The brace inside the quoted label value must not be taken for the end of the matchers.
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
    // Seconds per second cancel out to a plain share.
    QTest::newRow("busy share") << "rate(vistrel_disk_io_time_seconds_total[1m])"
                                << "1";
    QTest::newRow("per core")
        << "sum by (instance, mode) (rate(vistrel_cpu_seconds_total[1m])) / on (instance) "
           "group_left count by (instance) (vistrel_cpu_seconds_total{mode=\"idle\"})"
        << "1";
    // (s/s) / (count/s) is s/count, and the count is dropped: 0.2 s of reading per second over 100
    // reads per second is 0.002 s for a read.
    QTest::newRow("latency") << "rate(vistrel_disk_read_time_seconds_total[1m]) / "
                                "rate(vistrel_disk_reads_completed_total[1m])"
                             << "s";
    QTest::newRow("operations") << "rate(vistrel_network_receive_errs_total[1m]) + "
                                   "rate(vistrel_network_receive_drop_total[1m])"
                                << "count/s";
    // changes() counts events whatever its argument measures: seconds go in and a count comes out.
    QTest::newRow("restarts") << "changes(process_start_time_seconds[1h])"
                              << "count";
    QTest::newRow("alarms") << "sum by (job, instance) (vistrel_fan_alarm)"
                            << "count";
    QTest::newRow("files left") << "vistrel_volume_files_free / vistrel_volume_files"
                                << "1";
    QTest::newRow("energy rate") << "rate(vistrel_energy_joules_total[1m])"
                                 << "J/s";
    // A watt is written as J/s, so a power gauge and the rate of an energy counter have the same
    // dimension.
    QTest::newRow("power") << "vistrel_sensor_power_watts"
                           << "J/s";
    // predict_linear() gives the value expected 86400 s ahead, so the unit stays that of the
    // gauge.
    QTest::newRow("in a day") << "predict_linear(vistrel_volume_avail_bytes[6h], 86400)"
                              << "B";
    QTest::newRow("top groups") << "topk(10, rate(vistrel_group_cpu_seconds_total[1m]))"
                                << "1";
    QTest::newRow("temperature") << "max without (sensor) (vistrel_temperature_celsius)"
                                 << "°C";
    // node_exporter's names, with its spelling of hwmon's units.
    QTest::newRow("node swap in use")
        << "(node_memory_SwapTotal_bytes - node_memory_SwapFree_bytes) / "
           "node_memory_SwapTotal_bytes"
        << "1";
    QTest::newRow("node amps") << "node_hwmon_curr_amps{chip=\"a\"}"
                               << "A";
    // These names have watt and joule in the singular, where the agent's own have watts and
    // joules; both spellings have to give the same dimension.
    QTest::newRow("node watt") << "node_hwmon_power_average_watt"
                               << "J/s";
    QTest::newRow("node energy rate") << "rate(node_hwmon_energy_joule_total[1m])"
                                      << "J/s";
    QTest::newRow("node alarms") << "sum by (job, instance) (node_hwmon_in_alarm)"
                                 << "count";
    QTest::newRow("node amps and watt") << "node_hwmon_curr_amps + node_hwmon_power_watt"
                                        << "";
    // What no unit can show: unlike things added.
    QTest::newRow("bytes and seconds") << "vistrel_memory_free_bytes + vistrel_uptime_seconds"
                                       << "";
    // A count drops out when something is divided by it, as in the latency row, but it is still no
    // match for seconds in a sum.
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
    // The two go together: a dimension without an error, or an error without a dimension.
    QCOMPARE(unit.error.isEmpty(), !dimension.isEmpty());
}

void TestGrafanaDashboard::everyPanelHasOneRightUnit()
{
    QFETCH(QString, naming);
    for (const Panel& panel : dashboardOf(naming).panels) {
        // Empty means not yet set: the first query sets it and each later one has to agree. That
        // works because a query without an error has a dimension, as unitsOfQueries() checks.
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
        // A dimension may be shown in several Grafana units, so the panel's has to be one of a
        // list.
        const QStringList allowed = grafanaUnitsFor(dimension);
        QVERIFY2(allowed.contains(panel.unit),
                 qPrintable(QStringLiteral("%1 shows %2 as \"%3\", not one of %4")
                                .arg(panel.title, dimension, panel.unit,
                                     allowed.join(QLatin1String(", ")))));
    }
}

void TestGrafanaDashboard::everyQueryRunsAgainstPrometheus_data()
{
    // The options go to both agents. The job names the first scrape job, and the second takes the
    // same name with -lab added.
    QTest::addColumn<QString>("naming");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("job");
    QTest::newRow("vistrel") << QStringLiteral("vistrel") << QStringList()
                             << QStringLiteral("vistrel");
    QTest::newRow("node") << QStringLiteral("node")
                          << QStringList{QStringLiteral("--metrics-names"), QStringLiteral("node")}
                          << QStringLiteral("node");
}

void TestGrafanaDashboard::everyQueryRunsAgainstPrometheus()
{
    QFETCH(QString, naming);
    QFETCH(QStringList, options);
    QFETCH(QString, job);
    const Dashboard& dashboard = dashboardOf(naming);
    const QString prometheus = findProgram(QStringLiteral("prometheus"));
    if (prometheus.isEmpty())
        QSKIP("prometheus is not installed (Debian package prometheus; scripts/setup installs it)");
    // Two agents in two jobs, one of them in both, and Prometheus itself, whose
    // own process_* families are those of any other exporter; node_exporter,
    // where it is installed, beside the agent of the second job, with the
    // same names as the agent's in node naming.
    JsonAgent first, second;
    // A failed QVERIFY returns from the function, and the destructors of these objects then end
    // their programs, so none is left running.
    const quint16 firstPort = freePort();
    // Samples are taken twice as often as the 1 s scrapes, so that each scrape can find a new one.
    QVERIFY(first.start(firstPort, 500, options));
    const quint16 secondPort = freePort();
    QVERIFY(second.start(secondPort, 500, options));
    const QString instance = QStringLiteral("127.0.0.1:%1").arg(firstPort);
    const QString other = QStringLiteral("127.0.0.1:%1").arg(secondPort);
    // The first agent is in this list and is also the sole target of the other job, so its series
    // exist twice, told apart by job alone. A query that joins without regard to job meets both.
    QStringList labTargets{instance, other};
    // node_exporter, where it is installed, beside the agent of the second
    // job: once over this host, once over a made-up chip that has every kind
    // of hwmon input and alarm, for the names it gives them.
    ChildProcess hostExporter, chipExporter;
    QStringList exporters;
    QTemporaryDir sysfs;
    QVERIFY(sysfs.isValid());
    const QString nodeExporter = findProgram(QStringLiteral("prometheus-node-exporter"));
    // Without node_exporter the test still runs: exporters stays empty, and the checks that need
    // it are passed over.
    if (!nodeExporter.isEmpty()) {
        QVERIFY(writeChip(sysfs.path()));
        const QString host = QStringLiteral("127.0.0.1:%1").arg(freePort());
        // With the default collectors off, the host's exporter has no hwmon collector, so real
        // sensors do not mix with those of the made-up chip.
        QVERIFY(hostExporter.start(
            nodeExporter,
            {QStringLiteral("--web.listen-address=") + host,
             QStringLiteral("--collector.disable-defaults"), QStringLiteral("--collector.cpu"),
             QStringLiteral("--collector.loadavg"), QStringLiteral("--collector.meminfo"),
             QStringLiteral("--collector.diskstats"), QStringLiteral("--collector.netdev"),
             QStringLiteral("--collector.filesystem")}));
        const QString chip = QStringLiteral("127.0.0.1:%1").arg(freePort());
        QVERIFY(chipExporter.start(nodeExporter, {QStringLiteral("--web.listen-address=") + chip,
                                                  QStringLiteral("--path.sysfs=") + sysfs.path(),
                                                  QStringLiteral("--collector.disable-defaults"),
                                                  QStringLiteral("--collector.hwmon")}));
        exporters = {host, chip};
        labTargets += exporters;
    }
    const QString labJob = job + QLatin1String("-lab");
    PrometheusServer server;
    server.setJobName(job);
    // The indentation is part of the YAML and has to fit the list it is added to. The joined
    // addresses go between the quotes already there, so a and b become ['a', 'b'].
    QVERIFY(server.start(prometheus, {instance}, QStringLiteral("1s"),
                         QStringLiteral("  - job_name: %1\n"
                                        "    static_configs:\n"
                                        "      - targets: ['%2']\n"
                                        "  - job_name: prometheus\n"
                                        "    static_configs:\n"
                                        "      - targets: ['{self}']\n")
                             .arg(labJob, labTargets.join(QLatin1String("', '")))
                             .toUtf8()));

    // Enough scrapes of every target for a rate over the range the queries
    // are given.
    const int targets = 2 + int(labTargets.size());
    // The 2 in the number expected stands for the first job's one target and for Prometheus
    // itself: 4 in all without node_exporter, 6 with its two.
    QVERIFY2(
        QTest::qWaitFor(
            [&] {
                // Comparisons bind tighter than "and", so this counts the targets that have at
                // least 8 samples in the last minute and are up now. With none the result is empty
                // and not 0, hence the test before at(0).
                const QJsonArray up =
                    server.query(QStringLiteral("count(count_over_time(up[1m]) >= 8 and up == 1)"));
                return !up.isEmpty() && up.at(0).toObject()
                                                .value(QLatin1String("value"))
                                                .toArray()
                                                .at(1)
                                                .toString()
                                                .toInt() == targets;
            },
            60000),
        server.isRunning() ? "Prometheus never scraped all targets" : server.stop().constData());

    // The variables' own queries, as Grafana runs them: label_values(selector, label).
    const auto valuesOf = [&](const QString& name, const QString& jobValue) {
        // The first group is greedy, so the split is at the last comma:
        // label_values(vistrel_build_info{job=~"$job"}, instance) gives the selector
        // vistrel_build_info{job=~"$job"} and the label instance.
        static const QRegularExpression call(
            QStringLiteral("^label_values\\((.*),\\s*([a-z_]+)\\)$"));
        const QRegularExpressionMatch m =
            call.match(dashboard.variable(name).value(QLatin1String("definition")).toString());
        QSet<QString> found;
        // A variable that is missing or defined in another form offers nothing, and the
        // comparisons of jobs and hosts below then fail.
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
        // A series without the label reads as an empty string, which is no value to choose.
        found.remove(QString());
        QStringList sorted = found.values();
        sorted.sort();
        return sorted;
    };
    // "All" as Grafana fills it in: the variable's own all value when it has
    // one, else every value it offers.
    const auto allOf = [&](const QString& name, const QStringList& values) {
        const QString allValue =
            dashboard.variable(name).value(QLatin1String("allValue")).toString();
        // An all value is used as written, because it is already a regular expression. Otherwise
        // the values become alternatives, such as (vistrel|vistrel-lab).
        return allValue.isEmpty() ? asRegex(values) : allValue;
    };

    // What this host has: the families with a series in a scrape of it.
    const auto familiesAt = [](const QString& address) {
        QSet<QString> families;
        const std::optional<QByteArray> text =
            httpGet(QStringLiteral("http://%1/metrics").arg(address));
        // A failed request counts as an empty page. The callers notice, because each of them then
        // checks for a name that has to be there.
        for (const ParsedSeries& series : parseSeries(text.value_or(QByteArray())))
            families.insert(QString::fromUtf8(series.name));
        return families;
    };
    // One agent stands for both, since they run on the same host with the same options.
    const QSet<QString> offered = familiesAt(instance);
    QVERIFY(offered.contains(QStringLiteral("vistrel_build_info")));

    // Every node_exporter name the dashboard reads is one node_exporter gives.
    QSet<QString> given;
    if (!exporters.isEmpty()) {
        for (const QString& exporter : std::as_const(exporters))
            given += familiesAt(exporter);
        QVERIFY(given.contains(QStringLiteral("node_cpu_seconds_total")));
        QVERIFY(given.contains(QStringLiteral("node_hwmon_temp_celsius")));
        // Without this check a misspelt node_ name would pass for a family this host lacks and
        // merely end up in the list printed below.
        for (const Query& query : dashboard.queries)
            for (const QString& family : familiesIn(query.expr))
                QVERIFY2(
                    !family.startsWith(QLatin1String("node_")) || given.contains(family),
                    qPrintable(query.panel + QLatin1String(": node_exporter has no ") + family));
    } else {
        qInfo("prometheus-node-exporter is not installed: its names are not compared");
    }

    struct Choice
    {
        QString job;      // what $job becomes
        QStringList jobs; // the jobs whose series it may show
        QStringList hosts;
    };
    const QStringList jobs = valuesOf(QStringLiteral("job"), QString());
    // The values are sorted, so the job comes before the longer name that begins with it. The
    // prometheus job is scraped too, but has no vistrel_build_info and is not offered.
    QCOMPARE(jobs, QStringList({job, labJob}));
    QList<Choice> choices;
    for (const QString& job : jobs)
        choices.append({asRegex({job}), {job}, {}});
    // The choices are now the first job, the lab job and both together, in that order; the checks
    // below rely on these positions.
    choices.append({allOf(QStringLiteral("job"), jobs), jobs, {}});
    for (Choice& choice : choices)
        choice.hosts = valuesOf(QStringLiteral("host"), choice.job);
    QCOMPARE(choices.at(0).hosts, QStringList({instance}));
    // Two hosts, even when node_exporter brings the job to four targets: its processes have no
    // vistrel_build_info.
    QCOMPARE(choices.at(1).hosts.size(), 2);
    QVERIFY(choices.at(1).hosts.contains(instance) && choices.at(1).hosts.contains(other));
    // Both jobs together offer no more hosts than the lab job, as the first agent's address is in
    // each and counts once.
    QCOMPARE(choices.at(2).hosts, choices.at(1).hosts);

    // Runs every query as Grafana fills it in for a choice of jobs and
    // hosts: only their series come back, each with the labels its legend
    // names, and some wherever the targets have every family it reads.
    QSet<QString> lacking;
    // Failures come back as text, because QVERIFY2 contains a bare return, which a lambda with a
    // result cannot have. An empty failure means that each query passed.
    struct Run
    {
        int withData; // queries that returned series
        QString failure;
    };
    // The families that the chosen targets are known to have are in present. Those a query reads
    // beyond them are collected in absent, unless it is null.
    const auto runAll = [&](const Choice& choice, const QString& hosts,
                            const QSet<QString>& present, QSet<QString>* absent) {
        int withData = 0;
        static const QRegularExpression legendLabel(QStringLiteral("\\{\\{\\s*(\\w+)\\s*\\}\\}"));
        for (const Query& query : dashboard.queries) {
            QString expr = query.expr;
            // As Grafana fills them in for the job, all its hosts and a range
            // a few scrapes long.
            expr.replace(QLatin1String("$host"), hosts);
            expr.replace(QLatin1String("$job"), choice.job);
            // About ten scrapes long; rate() needs at least two samples in its range.
            expr.replace(QLatin1String("$__rate_interval"), QLatin1String("10s"));
            const QString where = query.panel + QLatin1String(": ") + expr;
            const QJsonObject answer = server.answer(expr);
            // A syntax error shows up here, and so does a join that finds several partners for one
            // series.
            if (answer.value(QLatin1String("status")).toString() != u"success") {
                return Run{0, where + QLatin1String(": ") +
                                  answer.value(QLatin1String("error")).toString()};
            }
            const QJsonArray result = answer.value(QLatin1String("data"))
                                          .toObject()
                                          .value(QLatin1String("result"))
                                          .toArray();
            for (const QJsonValue& series : result) {
                const QJsonObject labels =
                    series.toObject().value(QLatin1String("metric")).toObject();
                const QString seriesJob = labels.value(QLatin1String("job")).toString();
                const QString host = labels.value(QLatin1String("instance")).toString();
                // A query that sums job or instance away reads as an empty string here and fails
                // too: each series has to tell which host and job it is from.
                if (!choice.jobs.contains(seriesJob) || !choice.hosts.contains(host)) {
                    return Run{0, where + QLatin1String(" shows job \"") + seriesJob +
                                      QLatin1String("\" instance \"") + host + u'"'};
                }
                // A legend such as {{device}} needs the label device on each series; text outside
                // the double braces is not checked.
                for (auto it = legendLabel.globalMatch(query.legend); it.hasNext();) {
                    const QString label = it.next().captured(1);
                    if (!labels.contains(label)) {
                        return Run{0, where + QLatin1String(": its legend's ") + label +
                                          QLatin1String(" is no label of its series")};
                    }
                }
            }
            const QSet<QString> families = familiesIn(expr);
            // A query in which no family is recognised counts as lacking one, so it is not held to
            // return data.
            bool hasAll = !families.isEmpty();
            for (const QString& family : families)
                hasAll = hasAll && present.contains(family);
            if (hasAll) {
                // The families exist, so an empty result means that the matchers or the join find
                // nothing, which on a dashboard would look like a host with nothing to show.
                if (result.isEmpty()) {
                    return Run{0, where + QLatin1String(" returns nothing")};
                }
                ++withData;
            } else if (absent) {
                // Missing families are listed and do not fail the test, since what is there
                // depends on the host's hardware.
                for (const QString& family : families)
                    if (!present.contains(family))
                        absent->insert(family);
            }
        }
        return Run{withData, {}};
    };
    for (const Choice& choice : std::as_const(choices)) {
        // Each choice of jobs is run with all its hosts selected. The set lacking is shared by the
        // runs, so a family missing in several is named once.
        const Run run =
            runAll(choice, allOf(QStringLiteral("host"), choice.hosts), offered, &lacking);
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        // CPU, memory, the agent itself and the network are on every host.
        QVERIFY(run.withData >= 15);
    }
    QStringList missing = lacking.values();
    missing.sort();
    if (!missing.isEmpty())
        qInfo().noquote() << "the agent's /metrics in" << naming << "naming has no"
                          << missing.join(QLatin1String(", "));

    // The same queries over node_exporter's own series (which the host
    // variable never offers): those of its families give what they show.
    if (!exporters.isEmpty()) {
        // The exporters are given as the hosts allowed, and their own families as those present,
        // so the same checks apply to them. Null, because what they lack is not reported.
        const Run run =
            runAll({asRegex({labJob}), {labJob}, exporters}, asRegex(exporters), given, nullptr);
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        qInfo().noquote() << run.withData << "queries of the" << naming
                          << "dashboard return node_exporter's series";
        // The floor is for this naming alone: coversTheFleetsQuestions() makes sure that the other
        // dashboard reads no node_ names.
        if (naming == u"node")
            QVERIFY(run.withData >= 30);
    }
    // An agent that ended late in the test might go unnoticed by the queries, so both are checked
    // once more.
    QVERIFY(first.isRunning());
    QVERIFY(second.isRunning());
}

// The waits and the HTTP requests need an application object but no display, hence the main
// function without a GUI.
QTEST_GUILESS_MAIN(TestGrafanaDashboard)
#include "tst_grafanadashboard.moc"
