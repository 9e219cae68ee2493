#include "agentprocess.h"
#include "freeport.h"
#include "metricsscrape.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Where the unified hierarchy is mounted here, from this process's mount table.
QString unifiedHierarchy()
{
    for (const QByteArray& line :
         readWholeFile(QStringLiteral("/proc/self/mountinfo")).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (dash > 4 && dash + 1 < fields.size() && fields.at(dash + 1) == "cgroup2")
            return QString::fromUtf8(fields.at(4));
    }
    return QString();
}

} // namespace

// A busy loop in a control group of the test's own, on this machine's real
// unified hierarchy, as every output shows it.
class TestGroups : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void theMessageShowsTheGroupAndItsProcess();
    void theConsoleShowsTheBusiestGroup();
    void metricsCountTheGroupsCpuAsTheKernelDoes();

private:
    QString groupDir;
    QString groupName;
    QProcess busy;
    std::pair<double, double> beforeMove; // read just before and just after
};

void TestGroups::initTestCase()
{
    const QString hierarchy = unifiedHierarchy();
    if (hierarchy.isEmpty())
        QSKIP("no cgroup v2 hierarchy is mounted here");
    groupName = QStringLiteral("vistrel-test-%1").arg(QCoreApplication::applicationPid());
    groupDir = hierarchy + u'/' + groupName;
    if (!QDir().mkdir(groupDir)) {
        groupDir.clear();
        QSKIP("cannot make a control group here (not root, or the hierarchy is read-only)");
    }
    busy.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
    QVERIFY(busy.waitForStarted(10000));
    QFile procs(groupDir + QStringLiteral("/cgroup.procs"));
    // What the loop used before the move, which its group does not count.
    beforeMove.first = processCpuSeconds(busy.processId());
    if (!procs.open(QIODevice::WriteOnly) ||
        procs.write(QByteArray::number(busy.processId()) + '\n') < 0 || !procs.flush())
        QSKIP("cannot move a process into a control group here");
    procs.close();
    beforeMove.second = processCpuSeconds(busy.processId());
    QVERIFY(readWholeFile(groupDir + QStringLiteral("/cgroup.procs"))
                .contains(QByteArray::number(busy.processId())));
}

void TestGroups::cleanupTestCase()
{
    if (busy.state() != QProcess::NotRunning) {
        busy.kill();
        busy.waitForFinished(10000);
    }
    if (groupDir.isEmpty())
        return;
    // A group goes once its last task has.
    (void)QTest::qWaitFor([&] { return QDir().rmdir(groupDir); }, 10000);
    QVERIFY2(!QDir(groupDir).exists(), qPrintable(groupDir));
}

void TestGroups::theMessageShowsTheGroupAndItsProcess()
{
    // The loop in the list of processes, in its group. Every process is
    // listed: on busy cores the loop is one of many as busy, and the choice
    // of the busiest has tests of its own.
    const AgentRun run =
        runAgent({QStringLiteral("--console"), QStringLiteral("--json"), QStringLiteral("--no-ws"),
                  QStringLiteral("-i"), QStringLiteral("500"), QStringLiteral("-n"),
                  QStringLiteral("2"), QStringLiteral("--groups-depth"), QStringLiteral("1"),
                  QStringLiteral("--top-processes"), QStringLiteral("1000000")});
    QCOMPARE(run.status, 0);
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    const QJsonObject sample = QJsonDocument::fromJson(lines.last()).object();
    const int cores = int(sample.value(QStringLiteral("cpu"))
                              .toObject()
                              .value(QStringLiteral("cores"))
                              .toArray()
                              .size());
    QVERIFY(cores > 0);

    QJsonObject group;
    for (const QJsonValue value : sample.value(QStringLiteral("groups")).toArray()) {
        if (value.toObject().value(QStringLiteral("name")).toString() == groupName)
            group = value.toObject();
    }
    QVERIFY2(!group.isEmpty(), lines.last().constData());
    QCOMPARE(group.value(QStringLiteral("kind")).toString(), QStringLiteral("group"));
    // Taken over the sample's interval: some share of one core, at most one
    // (a loaded runner gives the loop less than a whole core).
    const double coresUsed = group.value(QStringLiteral("cpu_pct")).toDouble() * cores / 100.0;
    QVERIFY2(coresUsed > 0.02 && coresUsed < 1.1, qPrintable(QString::number(coresUsed)));

    QJsonObject process;
    for (const QJsonValue value : sample.value(QStringLiteral("top_processes")).toArray()) {
        if (value.toObject().value(QStringLiteral("pid")).toInteger() == busy.processId())
            process = value.toObject();
    }
    QVERIFY2(!process.isEmpty(), lines.last().constData());
    QCOMPARE(process.value(QStringLiteral("name")).toString(), QStringLiteral("sh"));
    QCOMPARE(process.value(QStringLiteral("group")).toString(), groupName);
    const passwd* user = ::getpwuid(::geteuid());
    QVERIFY(user);
    QCOMPARE(process.value(QStringLiteral("user")).toString(),
             QString::fromLocal8Bit(user->pw_name));
    // Its resident memory as the kernel tells it to the test.
    const std::optional<metrics::proc::ProcessStat> stat = processStat(busy.processId());
    QVERIFY(stat);
    QCOMPARE(process.value(QStringLiteral("memory_bytes")).toInteger(),
             qint64(stat->residentPages) * ::sysconf(_SC_PAGESIZE));
}

void TestGroups::theConsoleShowsTheBusiestGroup()
{
    const AgentRun run =
        runAgent({QStringLiteral("--console"), QStringLiteral("--no-ws"), QStringLiteral("-i"),
                  QStringLiteral("500"), QStringLiteral("-n"), QStringLiteral("2"),
                  QStringLiteral("--groups-depth"), QStringLiteral("1")});
    QCOMPARE(run.status, 0);
    const QRegularExpression line(QStringLiteral("^Group +%1 \\(group\\)  cpu \\d+\\.\\d%  memory ")
                                      .arg(QRegularExpression::escape(groupName)),
                                  QRegularExpression::MultilineOption);
    QVERIFY2(line.match(QString::fromUtf8(run.out)).hasMatch(), run.out.constData());
}

void TestGroups::metricsCountTheGroupsCpuAsTheKernelDoes()
{
    AgentProcess agent;
    QVERIFY(
        agent.startService(freePort(), {QStringLiteral("-i"), QStringLiteral("200"),
                                        QStringLiteral("--groups-depth"), QStringLiteral("1")}));
    const QByteArray series =
        "vistrel_group_cpu_seconds_total{group=\"" + groupName.toUtf8() + "\",kind=\"group\"}";
    QVERIFY(QTest::qWaitFor([&] { return seriesValue(scrapeMetrics(agent.port()), series) >= 0; },
                            20000));
    // Frozen, the loop's time no longer moves: the agent's next read of the
    // group gives what the kernel counted of it, which is the loop's own.
    QVERIFY(::kill(pid_t(busy.processId()), SIGSTOP) == 0);
    const double loop = processCpuSeconds(busy.processId());
    QVERIFY(loop > 0);
    // It counts from the move on, to the microsecond; /proc in ticks.
    const double tick = 1.0 / double(::sysconf(_SC_CLK_TCK));
    const double least = loop - beforeMove.second - tick;
    const double most = loop - beforeMove.first + tick;
    double counted = -1;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     counted = seriesValue(scrapeMetrics(agent.port()), series);
                     return counted >= least;
                 },
                 20000),
             qPrintable(QStringLiteral("%1, not at least %2").arg(counted).arg(least)));
    ::kill(pid_t(busy.processId()), SIGCONT);
    QVERIFY2(counted <= most, qPrintable(QStringLiteral("%1 above %2").arg(counted).arg(most)));
}

QTEST_GUILESS_MAIN(TestGroups)
#include "tst_groups.moc"
