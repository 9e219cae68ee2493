#include "collect/linux/linuxcollector.h"
#include "metrics/prometheus.h"

#include <QFile>
#include <QMap>
#include <QtTest>

#include <cmath>

using collect::LinuxCollector;
namespace prometheus = metrics::prometheus;

namespace {

const QString kTree = QStringLiteral(VISTREL_TEST_DATA "/node/hardware");

// node_exporter's hardware families in an exposition: each series by its
// name and labels, and the HELP and TYPE lines.
struct HardwareSeries
{
    QMap<QString, double> values;
    QStringList headers;
};

bool isHardwareFamily(QStringView line)
{
    for (const QStringView prefix :
         {u"node_hwmon_", u"node_power_supply_", u"node_thermal_zone_", u"node_cooling_device_"}) {
        if (line.startsWith(prefix))
            return true;
    }
    return false;
}

HardwareSeries hardwareSeries(const QByteArray& exposition)
{
    HardwareSeries found;
    for (const QString& line : QString::fromUtf8(exposition).split(u'\n')) {
        if (line.startsWith(u"# HELP ") || line.startsWith(u"# TYPE ")) {
            if (isHardwareFamily(QStringView(line).sliced(7)))
                found.headers << line;
        } else if (isHardwareFamily(line)) {
            const qsizetype cut = line.lastIndexOf(u' ');
            found.values.insert(line.first(cut), line.sliced(cut + 1).toDouble());
        }
    }
    found.headers.sort();
    return found;
}

QByteArray scrape(LinuxCollector& collector, prometheus::MetricNames names)
{
    // The families are those of the sample's hardware reading.
    const metrics::Sample sample = collector.collect();
    return prometheus::format(collector.hostInfo(), QStringLiteral("1"), sample, {},
                              collector.scrapeFamilies(), names);
}

} // namespace

class TestNodeHardwareSources : public QObject
{
    Q_OBJECT

private slots:
    void asNodeExporterHasThem();
    void standInsForTheSample();
};

// The recorded tree (real sysfs layout: class links, device links, an old
// driver's attributes on its device, supplies of every kind, zones and
// cooling devices) gives every series node_exporter 1.5.0 gave for it
// (node_exporter.prom beside it), by the same names, labels and values.
void TestNodeHardwareSources::asNodeExporterHasThem()
{
    QFile recorded(kTree + QStringLiteral("/node_exporter.prom"));
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    const HardwareSeries expected = hardwareSeries(recorded.readAll());
    QVERIFY(expected.values.size() > 150);

    LinuxCollector collector(kTree + QStringLiteral("/root"));
    const HardwareSeries got = hardwareSeries(scrape(collector, prometheus::MetricNames::Node));
    QCOMPARE(got.headers, expected.headers);
    QCOMPARE(got.values.keys(), expected.values.keys());
    for (auto it = expected.values.cbegin(); it != expected.values.cend(); ++it) {
        double want = it.value();
        // Milli-percent as a ratio: node_exporter's is a tenth of it.
        if (it.key().startsWith(u"node_hwmon_humidity"))
            want *= 10;
        const double value = got.values.value(it.key());
        QVERIFY2(std::fabs(value - want) <= 1e-9 * std::fmax(1.0, std::fabs(want)),
                 qPrintable(QStringLiteral("%1: %2, not %3").arg(it.key()).arg(value).arg(want)));
    }
}

// Under node_exporter's names its hardware families stand for the sample's
// fans, sensors, electrical inputs, batteries and mains; under the agent's
// both are there.
void TestNodeHardwareSources::standInsForTheSample()
{
    LinuxCollector collector(kTree + QStringLiteral("/root"));
    const QByteArray own = scrape(collector, prometheus::MetricNames::Vistrel);
    const QByteArray node = scrape(collector, prometheus::MetricNames::Node);
    const QList<QByteArray> standIns = {
        "vistrel_fan_speed_rpm{",
        "vistrel_fan_min_rpm{",
        "vistrel_fan_alarm{",
        "vistrel_temperature_celsius{",
        "vistrel_voltage_volts{",
        "vistrel_current_amperes{",
        "vistrel_sensor_power_watts{",
        "vistrel_energy_joules_total{",
        "vistrel_battery_charge_ratio{",
        "vistrel_battery_state{",
        "vistrel_mains_online ",
    };
    for (const QByteArray& family : standIns) {
        QVERIFY2(own.contains("\n" + family), family.constData());
        QVERIFY2(!node.contains("\n" + family), family.constData());
    }
    for (const QByteArray& family :
         {QByteArray(
              "\nvistrel_hwmon_temp_celsius{chip=\"platform_coretemp_0\",sensor=\"temp1\"} 52\n"),
          QByteArray("\nvistrel_power_supply_online{power_supply=\"AC\"} 0\n"),
          QByteArray("\nvistrel_thermal_zone_temp{type=\"acpitz\",zone=\"0\"} 53\n")})
        QVERIFY2(own.contains(family), family.constData());
    // What nothing of node_exporter's says stays.
    QVERIFY(node.contains("\nvistrel_electrical_alarm{"));
    QVERIFY(node.contains("\nvistrel_power_watts{") || !own.contains("\nvistrel_power_watts{"));
}

QTEST_GUILESS_MAIN(TestNodeHardwareSources)
#include "tst_nodehardwaresources.moc"
