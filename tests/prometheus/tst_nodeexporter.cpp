#include "exposition.h"
#include "freeport.h"
#include "realprogram.h"

#include <QSet>
#include <QtTest>

#include <cmath>

// The agent under node_exporter's names beside node_exporter itself, on the
// same host at the same moment: the families the agent serves have
// node_exporter's names, label sets and values.
namespace {

using LabelSet = QMap<QByteArray, QString>;

// A scrape by family: each series' labels and value.
using Families = QMap<QByteArray, QList<ParsedSeries>>;

Families byFamily(const QByteArray& text)
{
    Families families;
    for (const ParsedSeries& series : parseSeries(text))
        families[series.name].append(series);
    return families;
}

QSet<QByteArray> typedNames(const QByteArray& text, QMap<QByteArray, QByteArray>* types = nullptr)
{
    QSet<QByteArray> names;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith("# TYPE "))
            continue;
        const QList<QByteArray> parts = line.split(' ');
        names.insert(parts.value(2));
        if (types)
            types->insert(parts.value(2), parts.value(3));
    }
    return names;
}

// What node_exporter's releases after Debian 12's (1.5) add, which the
// agent, keeping to 1.5, neither needs to have nor is refused: families...
const QSet<QByteArray> kNewerFamilies = {
    "node_filesystem_mount_info",       "node_netstat_TcpExt_TCPOFOQueue",
    "node_netstat_TcpExt_TCPRcvQDrop",  "node_softnet_backlog_len",
    "node_softnet_cpu_collision_total", "node_softnet_flow_limit_count_total",
    "node_softnet_received_rps_total",
};
// ... and labels, left out wherever label sets are compared.
const QSet<QByteArray> kNewerLabels = {"rotational", "device_error", "adminstate"};

QString shown(const LabelSet& labels)
{
    QStringList parts;
    for (auto it = labels.begin(); it != labels.end(); ++it)
        if (!kNewerLabels.contains(it.key()))
            parts.append(QString::fromLatin1(it.key()) + u'=' + it.value());
    return parts.join(u',');
}

// An unknown link speed (-1), which node_exporter writes as -125000 and
// the agent leaves out.
constexpr double kUnknownSpeed = -125000.0;

QSet<QString> labelSets(const QList<ParsedSeries>& series)
{
    QSet<QString> sets;
    for (const ParsedSeries& s : series)
        sets.insert(shown(s.labels));
    return sets;
}

// The same, less node_exporter's series of an unknown speed.
QSet<QString> knownLabelSets(const QList<ParsedSeries>& series)
{
    QSet<QString> sets;
    for (const ParsedSeries& s : series)
        if (s.value != kUnknownSpeed)
            sets.insert(shown(s.labels));
    return sets;
}

// node_exporter's families on this host that the agent leaves out: what
// describes node_exporter itself, and what the agent does not read.
const QSet<QByteArray> kNotServed = {
    // node_exporter's own.
    "node_exporter_build_info",
    "node_scrape_collector_duration_seconds",
    "node_scrape_collector_success",
    "node_textfile_scrape_error",
    // A sysfs file more for every device at every scrape, for figures
    // dashboards seldom read.
    "node_network_address_assign_type",
    "node_network_carrier_changes_total",
    "node_network_carrier_down_changes_total",
    "node_network_carrier_up_changes_total",
    "node_network_device_id",
    "node_network_dormant",
    "node_network_flags",
    "node_network_iface_id",
    "node_network_iface_link",
    "node_network_iface_link_mode",
    "node_network_name_assign_type",
    "node_network_net_dev_group",
    "node_network_protocol_type",
    "node_network_receive_nohandler_total",
    "node_network_transmit_queue_length",
    // Where no link's speed is known: an unknown speed (-1) is left out,
    // not written as -125000 (see kUnknownSpeed).
    "node_network_speed_bytes",
    // A walk over every process's status at every scrape.
    "node_processes_state",
    "node_processes_threads_state",
};

// Families whose families node_exporter shows only with a collector it
// leaves off by default; the test turns those on.
const QStringList kCollectorsOn = {QStringLiteral("--collector.processes")};

// The first and only series' value of a family, by its labels.
std::optional<double> valueOf(const QList<ParsedSeries>& series, const LabelSet& labels)
{
    for (const ParsedSeries& s : series)
        if (s.labels == labels)
            return s.value;
    return std::nullopt;
}

// Where node_exporter's releases differ and the agent keeps to Debian 12's
// (1.5): from 1.6 on, node_exporter writes only the meminfo fields it knows,
// where 1.5 and the agent write every line (and promtool finds the same
// camelCase in them)...
bool isNewerMeminfoGap(const QByteArray& nameOrProblem)
{
    return nameOrProblem.startsWith("node_memory_");
}

// ... it leaves zram devices out of the disk families, where 1.5 lists
// them...
bool isNewerDiskGap(const QString& labels)
{
    return labels.contains(u"device=zram");
}

// ... and it counts the loopback device's bytes and packets, which 1.5
// leaves out.
bool isNewerNetGap(const QByteArray& family, const QString& labels)
{
    return (family.startsWith("node_network_receive_") ||
            family.startsWith("node_network_transmit_")) &&
           labels == u"device=lo";
}

} // namespace

class TestNodeExporter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void servesNodeExportersFamilies();
    void labelSetsAgree();
    void valuesAgree();
    void promtoolFindsNothingNodeExporterDoesNot();
    void cleanupTestCase();

private:
    QByteArray scrapeNode();

    QString promtool;
    ChildProcess nodeExporter;
    AgentProcess agent;
    quint16 nodePort = 0;
    // node_exporter before and after the agent, and the agent between.
    QByteArray nodeBefore, agentText, nodeAfter;
};

void TestNodeExporter::initTestCase()
{
    const QString program = findProgram(QStringLiteral("prometheus-node-exporter"));
    promtool = findProgram(QStringLiteral("promtool"));
    if (program.isEmpty())
        QSKIP("node_exporter is not installed (Debian package prometheus-node-exporter; "
              "scripts/setup installs it)");
    nodePort = freePort();
    QStringList arguments{QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(nodePort)};
    arguments += kCollectorsOn;
    QVERIFY(nodeExporter.start(program, arguments));
    QVERIFY(QTest::qWaitFor([&] { return !scrapeNode().isEmpty(); }, 15000));

    const quint16 port = freePort();
    QVERIFY(agent.startService(port, {QStringLiteral("--metrics-names"), QStringLiteral("node")}));
    const QString url = QStringLiteral("http://127.0.0.1:%1/metrics").arg(port);
    // A scrape after the first sample, so that every family has its reading.
    QVERIFY(QTest::qWaitFor(
        [&] {
            nodeBefore = scrapeNode();
            agentText = httpGet(url, 10000).value_or(QByteArray());
            nodeAfter = scrapeNode();
            return agentText.contains("\nvistrel_samples_total ") &&
                   !agentText.contains("\nvistrel_samples_total 0\n") && !nodeBefore.isEmpty() &&
                   !nodeAfter.isEmpty();
        },
        20000));
}

QByteArray TestNodeExporter::scrapeNode()
{
    return httpGet(QStringLiteral("http://127.0.0.1:%1/metrics").arg(nodePort), 10000)
        .value_or(QByteArray());
}

// Every family node_exporter has here, the agent has too, unless it is one
// the agent leaves out on purpose; and every node_ family of the agent's is
// one of node_exporter's.
void TestNodeExporter::servesNodeExportersFamilies()
{
    QMap<QByteArray, QByteArray> nodeTypes, agentTypes;
    const QSet<QByteArray> node = typedNames(nodeBefore, &nodeTypes) & typedNames(nodeAfter);
    const QSet<QByteArray> ours = typedNames(agentText, &agentTypes);
    QStringList missing, unknown, mistyped;
    for (const QByteArray& name : node) {
        if (!name.startsWith("node_") || kNotServed.contains(name))
            continue;
        if (!ours.contains(name)) {
            if (!kNewerFamilies.contains(name))
                missing.append(QString::fromLatin1(name));
        } else if (agentTypes.value(name) != nodeTypes.value(name))
            mistyped.append(QString::fromLatin1(name + ' ' + agentTypes.value(name)));
    }
    for (const QByteArray& name : ours)
        if (name.startsWith("node_") && !typedNames(nodeBefore).contains(name) &&
            !typedNames(nodeAfter).contains(name) && !isNewerMeminfoGap(name))
            unknown.append(QString::fromLatin1(name));
    missing.sort();
    unknown.sort();
    QVERIFY2(unknown.isEmpty(), qPrintable("not node_exporter's: " + unknown.join(u' ')));
    QVERIFY2(mistyped.isEmpty(), qPrintable("other types: " + mistyped.join(u' ')));
    QVERIFY2(missing.isEmpty(), qPrintable("missing: " + missing.join(u' ')));
}

// The same series, by labels: those node_exporter shows in both its scrapes
// the agent shows, and none that node_exporter shows in neither.
void TestNodeExporter::labelSetsAgree()
{
    const Families before = byFamily(nodeBefore), after = byFamily(nodeAfter);
    const Families ours = byFamily(agentText);
    for (auto family = ours.begin(); family != ours.end(); ++family) {
        if (!family.key().startsWith("node_"))
            continue;
        if (isNewerMeminfoGap(family.key()) && !before.contains(family.key()) &&
            !after.contains(family.key()))
            continue;
        const QSet<QString> steady =
            knownLabelSets(before.value(family.key())) & knownLabelSets(after.value(family.key()));
        const QSet<QString> seen =
            labelSets(before.value(family.key())) | labelSets(after.value(family.key()));
        const QSet<QString> mine = labelSets(family.value());
        for (const QString& set : steady)
            QVERIFY2(mine.contains(set) || isNewerNetGap(family.key(), set),
                     qPrintable(family.key() + " lacks {" + set + "}"));
        for (const QString& set : mine)
            QVERIFY2(seen.contains(set) || isNewerDiskGap(set),
                     qPrintable(family.key() + " has {" + set + "}"));
    }
}

// Counters read between node_exporter's two readings lie between them;
// what does not move while the machine runs is the same.
void TestNodeExporter::valuesAgree()
{
    const Families before = byFamily(nodeBefore), after = byFamily(nodeAfter);
    const Families ours = byFamily(agentText);
    QMap<QByteArray, QByteArray> types;
    typedNames(nodeBefore, &types);
    // Exactly the same whenever read.
    const QSet<QByteArray> fixed = {"node_memory_MemTotal_bytes",
                                    "node_memory_SwapTotal_bytes",
                                    "node_filefd_maximum",
                                    "node_entropy_pool_size_bits",
                                    "node_processes_max_processes",
                                    "node_processes_max_threads",
                                    "node_network_mtu_bytes",
                                    "node_network_speed_bytes",
                                    "node_filesystem_size_bytes",
                                    "node_filesystem_files",
                                    "node_filesystem_readonly",
                                    "node_uname_info",
                                    "node_nf_conntrack_entries_limit",
                                    "node_cpu_scaling_frequency_max_hertz",
                                    "node_cpu_scaling_frequency_min_hertz"};
    int counted = 0, compared = 0;
    for (auto family = ours.begin(); family != ours.end(); ++family) {
        const QByteArray& name = family.key();
        if (!name.startsWith("node_"))
            continue;
        const bool counter = types.value(name) == "counter";
        for (const ParsedSeries& series : family.value()) {
            const std::optional<double> first = valueOf(before.value(name), series.labels);
            const std::optional<double> last = valueOf(after.value(name), series.labels);
            if (!first || !last)
                continue;
            const QByteArray what = name + '{' + shown(series.labels).toUtf8() + '}';
            if (counter) {
                // The kernel's CPU times may step back a little (iowait
                // does on some kernels).
                const double slack = name == "node_cpu_seconds_total" ? 1.0 : 1e-9 * *last;
                QVERIFY2(series.value >= qMin(*first, *last) - slack &&
                             series.value <= qMax(*first, *last) + slack,
                         qPrintable(QStringLiteral("%1 %2 not between %3 and %4")
                                        .arg(what.constData())
                                        .arg(series.value)
                                        .arg(*first)
                                        .arg(*last)));
                ++counted;
            } else if (fixed.contains(name)) {
                QVERIFY2(series.value == *first && *first == *last,
                         qPrintable(QStringLiteral("%1 %2, node_exporter %3")
                                        .arg(what.constData())
                                        .arg(series.value)
                                        .arg(*first)));
                ++compared;
            } else if (name == "node_boot_time_seconds") {
                QVERIFY2(std::fabs(series.value - *first) <= 1.0, what.constData());
                ++compared;
            }
        }
    }
    QVERIFY2(counted > 0 && compared > 0,
             qPrintable(QStringLiteral("%1 counters, %2 fixed").arg(counted).arg(compared)));
}

// promtool's lint finds nothing in the agent's node_ families that it does
// not find in node_exporter's own (its camelCase meminfo names, say).
void TestNodeExporter::promtoolFindsNothingNodeExporterDoesNot()
{
    if (promtool.isEmpty())
        QSKIP("promtool is not installed (Debian package prometheus)");
    const Lint node = promtoolCheck(promtool, nodeBefore);
    const Lint ours = promtoolCheck(promtool, agentText);
    QVERIFY(node.ran && ours.ran);
    QSet<QByteArray> known;
    for (const QByteArray& line : node.output.split('\n'))
        known.insert(line.trimmed());
    for (const QByteArray& line : ours.output.split('\n')) {
        const QByteArray problem = line.trimmed();
        if (isNewerMeminfoGap(problem))
            continue;
        QVERIFY2(problem.isEmpty() || known.contains(problem), problem.constData());
    }
    // Beyond the lint, the text parses.
    QVERIFY2(ours.status == 0 || !ours.output.contains("error"), ours.output.constData());
}

void TestNodeExporter::cleanupTestCase()
{
    agent.stop();
    nodeExporter.stop();
}

QTEST_GUILESS_MAIN(TestNodeExporter)
#include "tst_nodeexporter.moc"
