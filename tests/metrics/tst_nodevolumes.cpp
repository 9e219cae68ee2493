/*
 * Passes three invented volumes to node::addVolumeFamilies and checks the whole output, order
 * included. Each series is flattened into one line of key, blank and value, so a single list
 * comparison covers family names, labels, figures and missing series. Within a family, the series
 * follow the order in which the volumes were passed.
 */
#include "metrics/node/volumefamilies.h"
#include "tests/support/serieskey.h"

#include <QtTest>

using namespace metrics;

// A sample's volumes as node_exporter's file systems: each figure a volume
// has, under its device, type and mount point; what it lacks left out.
class TestNodeVolumes : public QObject
{
    Q_OBJECT

private slots:
    void volumesAsFileSystems()
    {
        // Free is size less used, 4000 - 1000 = 3000; the 2500 available is a figure of its own.
        VolumeSample root{"/", "/dev/disk3s1s1", "apfs", 4000, 1000, 2500, 100, 40};
        // A figure left empty is not 0: the stick gets size and free (800 - 200 = 600), but no
        // avail or files series.
        VolumeSample stick{"/Volumes/USB STICK", "/dev/disk4s1", "msdos", 800, 200, {}, {}, {}};
        // Used past the size: no free figure can be told.
        VolumeSample odd{"/Volumes/odd", "/dev/disk5s1", "hfs", 100, 150, 10, {}, {}};
        MetricFamilies out;
        node::addVolumeFamilies({root, stick, odd}, out);
        QStringList shown;
        for (const MetricFamily& family : out)
            for (const MetricSeries& series : family.series)
                shown << seriesKey(family, series) + u' ' + QString::number(series.value);
        const QString r = QStringLiteral("{device=/dev/disk3s1s1,fstype=apfs,mountpoint=/}");
        const QString s =
            QStringLiteral("{device=/dev/disk4s1,fstype=msdos,mountpoint=/Volumes/USB STICK}");
        const QString o =
            QStringLiteral("{device=/dev/disk5s1,fstype=hfs,mountpoint=/Volumes/odd}");
        QCOMPARE(shown, (QStringList{
                            "filesystem_size_bytes" + r + " 4000",
                            "filesystem_size_bytes" + s + " 800",
                            "filesystem_size_bytes" + o + " 100",
                            "filesystem_free_bytes" + r + " 3000",
                            "filesystem_free_bytes" + s + " 600",
                            "filesystem_avail_bytes" + r + " 2500",
                            "filesystem_avail_bytes" + o + " 10",
                            "filesystem_files" + r + " 100",
                            "filesystem_files_free" + r + " 40",
                        }));
        // No volumes must give no families at all, rather than families without series.
        MetricFamilies none;
        node::addVolumeFamilies({}, none);
        QVERIFY(none.isEmpty());
    }
};

QTEST_APPLESS_MAIN(TestNodeVolumes)
#include "tst_nodevolumes.moc"
