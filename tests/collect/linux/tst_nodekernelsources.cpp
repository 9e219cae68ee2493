#include "collect/linux/linuxcollector.h"
#include "collect/linux/mounttablevolumes.h"

#include <QSet>
#include <QtTest>

#include <chrono>

using collect::LinuxCollector;
using metrics::MetricFamilies;
using metrics::MetricFamily;

namespace {

// A small tree of this machine's kernel files, with made-up cpufreq
// directories (this VM has none): CPUs 0 and 1 with clocks, CPU 2 offline.
const QString kRoot = QStringLiteral(VISTREL_TEST_DATA "/node/kernel");

double valueOf(const MetricFamilies& families, const char* stem, const QString& cpu = QString())
{
    const MetricFamily* family = metrics::findFamily(families, stem);
    if (!family)
        return -1;
    for (const metrics::MetricSeries& series : family->series)
        if (cpu.isEmpty() || (series.labels.size() == 1 && series.labels.first().value == cpu))
            return series.value;
    return -1;
}

// The uname labels, as "name=value".
QStringList unameLabels(const MetricFamilies& families)
{
    const MetricFamily* family = metrics::findFamily(families, "uname_info");
    if (!family || family->series.size() != 1)
        return {};
    QStringList labels;
    for (const metrics::MetricLabel& label : family->series.first().labels)
        labels.append(QString::fromLatin1(label.name) + u'=' + label.value);
    return labels;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

class TestNodeKernelSources : public QObject
{
    Q_OBJECT

private slots:
    void readsTheTree();
    void namesTheWatchedHost();
};

void TestNodeKernelSources::readsTheTree()
{
    LinuxCollector collector(kRoot);
    const double before = now();
    const MetricFamilies families = collector.scrapeFamilies();
    const double after = now();

    // Every source's families once, each with a series.
    QSet<QByteArray> stems;
    for (const MetricFamily& family : families) {
        QVERIFY2(!stems.contains(family.stem), family.stem.constData());
        stems.insert(family.stem);
        QVERIFY2(!family.series.isEmpty(), family.stem.constData());
    }
    for (const char* stem :
         {"cpu_seconds_total", "cpu_guest_seconds_total", "context_switches_total", "load1",
          "pressure_io_stalled_seconds_total", "memory_MemTotal_bytes", "vmstat_pgfault",
          "filefd_allocated", "entropy_available_bits", "time_seconds"})
        QVERIFY2(stems.contains(stem), stem);

    // The clocks of the CPUs that have them, in hertz; none for CPU 2.
    const MetricFamily* current = metrics::findFamily(families, "cpu_scaling_frequency_hertz");
    QVERIFY(current);
    QCOMPARE(current->series.size(), 2);
    QCOMPARE(valueOf(families, "cpu_scaling_frequency_hertz", QStringLiteral("0")), 2.4e9);
    QCOMPARE(valueOf(families, "cpu_scaling_frequency_hertz", QStringLiteral("1")), 1.2005e9);
    QCOMPARE(valueOf(families, "cpu_scaling_frequency_min_hertz", QStringLiteral("1")), 8e8);
    QCOMPARE(valueOf(families, "cpu_scaling_frequency_max_hertz", QStringLiteral("0")), 3.5e9);

    // The numbered directories of the tree's /proc, and loadavg's tasks.
    QCOMPARE(valueOf(families, "processes_pids"), 3.0);
    QCOMPARE(valueOf(families, "processes_threads"), 291.0);
    QCOMPARE(valueOf(families, "processes_max_processes"), 32768.0);
    QCOMPARE(valueOf(families, "processes_max_threads"), 192666.0);

    const double time = valueOf(families, "time_seconds");
    QVERIFY(time >= before && time <= after);
#ifdef Q_OS_LINUX
    // The running kernel's clock discipline, from adjtimex.
    QVERIFY(stems.contains("timex_sync_status"));
    QVERIFY(valueOf(families, "timex_tick_seconds") > 0);
#endif
}

void TestNodeKernelSources::namesTheWatchedHost()
{
    // Watching a host through its root: its kernel as its /proc tells it,
    // its name from its etc/hostname (the tree has no PID 1 of a UTS
    // namespace to share), and no domain name, which only the reader's own
    // namespace has.
    LinuxCollector collector(LinuxCollector::HostRoot{kRoot, collect::systemMountProbe()});
    QCOMPARE(unameLabels(collector.scrapeFamilies()),
             QStringList({"machine=x86_64", "nodename=recorded-host", "release=7.3.0-fc-v793",
                          "sysname=Linux",
                          "version=#1 SMP PREEMPT_DYNAMIC Tue Jan  1 00:00:00 UTC 1980"}));

#ifdef Q_OS_LINUX
    // On the live root, uname(2) answers, the domain name too.
    LinuxCollector live(kRoot);
    const QStringList labels = unameLabels(live.scrapeFamilies());
    QCOMPARE(labels.size(), 6);
    QVERIFY(labels.first().startsWith(u"domainname="));
#endif
}

QTEST_GUILESS_MAIN(TestNodeKernelSources)
#include "tst_nodekernelsources.moc"
