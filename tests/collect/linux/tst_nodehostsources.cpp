#include "collect/linux/linuxcollector.h"
#include "recordedlinux.h"

#include <QtTest>

using metrics::MetricFamilies;

// The host's facts for /metrics: its release, SELinux and clock sources move
// only when the system is upgraded or reconfigured, and are read again once
// a minute on the collector's clock; the UDP queues at every scrape.
class TestNodeHostSources : public QObject
{
    Q_OBJECT

private slots:
    void slowFactsReadAgainOnceAMinute_data();
    void slowFactsReadAgainOnceAMinute();
};

namespace {

// The value of label `name` of the family's first series; empty when none.
QString labelOf(const MetricFamilies& families, const char* stem, const char* name)
{
    const metrics::MetricFamily* family = metrics::findFamily(families, stem);
    if (!family || family->series.isEmpty())
        return {};
    for (const metrics::MetricLabel& label : family->series.first().labels)
        if (qstrcmp(label.name, name) == 0)
            return label.value;
    return {};
}

// The family's first series' value; -1 when none.
double valueOf(const MetricFamilies& families, const char* stem)
{
    const metrics::MetricFamily* family = metrics::findFamily(families, stem);
    return family && !family->series.isEmpty() ? family->series.first().value : -1;
}

// One host's release, clock source and SELinux, and one UDP socket with
// `queued` bytes to read.
bool showHost(RecordedLinux& machine, const QByteArray& id, const QByteArray& clock, bool selinux,
              int queued)
{
    const QByteArray udp =
        "  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt\n"
        "  1: 00000000:0044 00000000:0000 07 00000000:" +
        QByteArray::number(queued, 16).rightJustified(8, '0') + " 00:00000000 00000000\n";
    const QString dir = QStringLiteral("sys/devices/system/clocksource/clocksource0/");
    const QString enforce = QStringLiteral("sys/fs/selinux/enforce");
    return machine.write(QStringLiteral("etc/os-release"), "ID=" + id + "\n") &&
           machine.write(dir + "available_clocksource", "tsc hpet\n") &&
           machine.write(dir + "current_clocksource", clock + "\n") &&
           (selinux
                ? machine.write(enforce, "1\n")
                : (machine.remove(enforce) || !QFile::exists(machine.root() + u'/' + enforce))) &&
           machine.write(QStringLiteral("proc/net/udp"), udp);
}

} // namespace

void TestNodeHostSources::slowFactsReadAgainOnceAMinute_data()
{
    // The host changes at 0 s; the next scrape is `at` seconds on.
    QTest::addColumn<double>("at");
    QTest::addColumn<bool>("readAgain");

    QTest::newRow("a second on") << 1.0 << false;
    QTest::newRow("just short of a minute") << 59.9 << false;
    QTest::newRow("a minute on") << 60.0 << true;
    QTest::newRow("an hour on") << 3600.0 << true;
    QTest::newRow("the clock went back") << -1.0 << true;
}

void TestNodeHostSources::slowFactsReadAgainOnceAMinute()
{
    QFETCH(double, at);
    QFETCH(bool, readAgain);

    RecordedLinux machine;
    QVERIFY(showHost(machine, "before", "tsc", false, 100));
    machine.now = 1000.0;
    collect::LinuxCollector collector(machine.root(), machine.clock());
    MetricFamilies families = collector.scrapeFamilies();
    QCOMPARE(labelOf(families, "os_info", "id"), QStringLiteral("before"));
    QCOMPARE(labelOf(families, "time_clocksource_current_info", "clocksource"),
             QStringLiteral("tsc"));
    QCOMPARE(valueOf(families, "selinux_enabled"), 0.0);
    QCOMPARE(valueOf(families, "udp_queues"), 100.0);

    QVERIFY(showHost(machine, "after", "hpet", true, 200));
    machine.now += at;
    families = collector.scrapeFamilies();
    QCOMPARE(labelOf(families, "os_info", "id"),
             readAgain ? QStringLiteral("after") : QStringLiteral("before"));
    QCOMPARE(labelOf(families, "time_clocksource_current_info", "clocksource"),
             readAgain ? QStringLiteral("hpet") : QStringLiteral("tsc"));
    QCOMPARE(valueOf(families, "selinux_enabled"), readAgain ? 1.0 : 0.0);
    // Read at every scrape, whatever the facts.
    QCOMPARE(valueOf(families, "udp_queues"), 200.0);
}

QTEST_GUILESS_MAIN(TestNodeHostSources)
#include "tst_nodehostsources.moc"
