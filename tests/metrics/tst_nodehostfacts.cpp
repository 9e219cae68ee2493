/*
 * Feeds os-release text, UDP socket tables and clocksource lists to the node parsers and checks
 * the metric families they append. Each test starts from its own empty list, so the slots share no
 * state. The os-release cases come as rows from a data slot, which Qt Test passes one by one to
 * the slot of the same name.
 */
#include "metrics/node/hostfacts.h"
#include "tests/support/testdata.h"

#include <QFile>
#include <QtTest>

using namespace metrics;

namespace {

QByteArray fixture(const char* name)
{
    return testData(QStringLiteral("node/host/") + QLatin1String(name));
}

QString label(const MetricSeries& series, const char* name)
{
    for (const MetricLabel& label : series.labels)
        if (label.name == name)
            return label.value;
    return QStringLiteral("<none>");
}

} // namespace

class TestNodeHostFacts : public QObject
{
    Q_OBJECT

private slots:
    void osRelease_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("prettyName");
        QTest::addColumn<QString>("idLike");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("buildId");
        QTest::addColumn<double>("version"); // -1: no os_version
        QTest::newRow("Debian 12, recorded")
            << fixture("os-release-debian12") << "Debian GNU/Linux 12 (bookworm)"
            << ""
            << ""
            << "" << 12.0;
        QTest::newRow("Ubuntu, quoted and escaped")
            << fixture("os-release-ubuntu") << "Ubuntu 22.04.3 LTS"
            << "debian"
            << "Server \\ edition"
            << "2023 \"Q3\"" << 22.04;
        // The text has NAME but no PRETTY_NAME, and the expected pretty_name is empty, so NAME
        // does not stand in for it.
        QTest::newRow("rolling, without a version")
            << QByteArray("ID=arch\nNAME=\"Arch Linux\"\nBUILD_ID=rolling\n") << ""
            << ""
            << ""
            << "rolling" << -1.0;
    }

    void osRelease()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, prettyName);
        QFETCH(QString, idLike);
        QFETCH(QString, variant);
        QFETCH(QString, buildId);
        QFETCH(double, version);
        MetricFamilies out;
        node::addOsRelease(text, out);
        const MetricFamily* info = findFamily(out, "os_info");
        QVERIFY(info);
        QCOMPARE(info->series.size(), 1);
        // The count is the same for every row: keys the text lacks still get a label, with an
        // empty value.
        QCOMPARE(info->series.first().labels.size(), 12);
        QCOMPARE(label(info->series.first(), "pretty_name"), prettyName);
        QCOMPARE(label(info->series.first(), "id_like"), idLike);
        QCOMPARE(label(info->series.first(), "variant"), variant);
        QCOMPARE(label(info->series.first(), "build_id"), buildId);
        const MetricFamily* os = findFamily(out, "os_version");
        QCOMPARE(os != nullptr, version >= 0);
        if (os) {
            QCOMPARE(os->series.first().value, version);
            QCOMPARE(os->series.first().labels.size(), 3);
        }
    }

    void noReleaseNoFamilies()
    {
        MetricFamilies out;
        node::addOsRelease("", out);
        // One line without an equals sign and one without a key.
        node::addOsRelease("garbage\n=x\n", out);
        QVERIFY(out.isEmpty());
    }

    void udpQueuesAreSummed()
    {
        const auto busy = node::parseUdpQueues(fixture("udp-busy"));
        QVERIFY(busy);
        // The queues are hexadecimal and add up over the sockets: 2560 + 1 here, 768 + 1 for rx.
        QCOMPARE(busy->tx, double(0xa00 + 1));
        QCOMPARE(busy->rx, double(0x300 + 1));
        QVERIFY(!node::parseUdpQueues(""));
        QVERIFY(!node::parseUdpQueues("not the udp table\n1: 2 3 4 5:6\n"));
    }

    void clockSources()
    {
        MetricFamilies out;
        // Device 1 has no sources and no current one, so both series of the first family belong to
        // device 0.
        node::addClockSources({{"0", {"tsc", "kvm-clock"}, "tsc"}, {"1", {}, ""}}, out);
        QCOMPARE(out.size(), 2);
        QCOMPARE(out.at(0).stem, QByteArray("time_clocksource_available_info"));
        QCOMPARE(out.at(0).series.size(), 2);
        QCOMPARE(label(out.at(0).series.at(1), "clocksource"), QStringLiteral("kvm-clock"));
        QCOMPARE(label(out.at(1).series.first(), "device"), QStringLiteral("0"));
    }
};

QTEST_APPLESS_MAIN(TestNodeHostFacts)
#include "tst_nodehostfacts.moc"
