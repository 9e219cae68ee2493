#include "collect/linux/linuxcollector.h"
#include "recordedlinux.h"

#include "tests/support/testdata.h"

#include <QFile>
#include <QMap>
#include <QTest>

#include <memory>
#include <sys/statvfs.h>

using collect::LinuxCollector;

namespace {

QByteArray recorded(const QString& name)
{
    return testData(QStringLiteral("node/storage/") + name);
}

// Each series of the family of that stem, as "stem{value,...} value".
QStringList seriesOf(const metrics::MetricFamilies& families, QByteArrayView stem)
{
    QStringList lines;
    for (const metrics::MetricFamily& family : families) {
        if (family.stem != stem)
            continue;
        for (const metrics::MetricSeries& series : family.series) {
            QStringList labels;
            for (const metrics::MetricLabel& label : series.labels)
                labels << label.value;
            lines << QString::fromLatin1(family.stem) + u'{' + labels.join(u',') +
                         QStringLiteral("} ") + QString::number(series.value, 'g', 17);
        }
    }
    return lines;
}

} // namespace

class TestStorageSources : public QObject
{
    Q_OBJECT

private slots:
    void busyHostThroughItsRoot();
    void thisMachinesTable();
};

// A host watched through the directory its / is mounted on: the mounts
// named as the host names them, asked below the root, those left out never
// asked, and udev's record of a disk read below the root too.
void TestStorageSources::busyHostThroughItsRoot()
{
    RecordedLinux host;
    for (const char* file : {"proc/diskstats", "proc/1/mountinfo", "run/udev/data/b259:0"})
        QVERIFY(host.write(QLatin1String(file),
                           recorded(QStringLiteral("busy-host/") + QLatin1String(file))));
    // Every mount point the table names is a directory below the root, as on the host.
    for (const char* directory :
         {"boot/efi", "home/user/remote", "srv/raid", "srv/backup", "srv/with space", "srv/archive",
          "tmp", "mnt/nas", "data", "media/usb", "snap/core/16928",
          "var/lib/docker/overlay2/3f1c/merged", "dev/shm", "run", "sys/fs/cgroup"})
        QVERIFY(QDir(host.root()).mkpath(QLatin1String(directory)));

    const QByteArray root = QFile::encodeName(host.root());
    auto asked = std::make_shared<QList<QByteArray>>();
    collect::MountProbe probe;
    probe.readSpace = [asked, root](collect::MountedVolume& volume) {
        asked->append(volume.path);
        const QByteArray below = volume.path.sliced(root.size());
        if (below == "/srv/archive")
            return; // a file system that does not answer
        volume.valid = volume.ready = true;
        // Figures that tell the mounts apart.
        const qint64 unit = qint64(asked->size()) << 30;
        volume.bytesTotal = 4 * unit;
        volume.bytesFree = 2 * unit;
        volume.bytesAvailable = unit;
        volume.files = quint64(asked->size()) * 1000;
        volume.filesFree = quint64(asked->size()) * 10;
        volume.readOnly = below == "/srv/raid";
    };
    LinuxCollector collector(LinuxCollector::HostRoot{host.root(), probe}, host.clock(), QString());
    const metrics::MetricFamilies families = collector.scrapeFamilies();

    // In the table's order; the covered /data, the network file systems and
    // every excluded mount are never asked.
    QCOMPARE(*asked,
             (QList<QByteArray>{root, root + "/boot/efi", root + "/home", root + "/srv/raid",
                                root + "/tmp", root + "/data", root + "/srv/with space",
                                root + "/srv/archive", root + "/var/lib/docker"}));
    QCOMPARE(seriesOf(families, "filesystem_size_bytes"),
             (QStringList{
                 "filesystem_size_bytes{/dev/nvme0n1p2,ext4,/} 4294967296",
                 "filesystem_size_bytes{/dev/nvme0n1p1,vfat,/boot/efi} 8589934592",
                 "filesystem_size_bytes{/dev/mapper/vg0-home,xfs,/home} 12884901888",
                 "filesystem_size_bytes{/dev/md0,ext4,/srv/raid} 17179869184",
                 "filesystem_size_bytes{tmpfs,tmpfs,/tmp} 21474836480",
                 "filesystem_size_bytes{/dev/sdc1,ext4,/data} 25769803776",
                 "filesystem_size_bytes{/dev/sdd1,ext4,/srv/with space} 30064771072",
                 "filesystem_size_bytes{/dev/sdf1,ext4,/var/lib/docker} 38654705664",
             }));
    const QStringList errors = seriesOf(families, "filesystem_device_error");
    QCOMPARE(errors.size(), 9);
    QCOMPARE(errors.filter(QStringLiteral(" 1")),
             QStringList{"filesystem_device_error{/dev/sde1,ext4,/srv/archive} 1"});
    // The file system's flag where it answered; the mount's options where not.
    QCOMPARE(seriesOf(families, "filesystem_readonly").filter(QStringLiteral(" 1")),
             (QStringList{"filesystem_readonly{/dev/md0,ext4,/srv/raid} 1",
                          "filesystem_readonly{/dev/sde1,ext4,/srv/archive} 1"}));
    QVERIFY(seriesOf(families, "filesystem_files_free")
                .contains("filesystem_files_free{tmpfs,tmpfs,/tmp} 50"));

    // Disks: partitions and loop devices left out, udev's record where there is one.
    const QStringList info = seriesOf(families, "disk_info");
    QCOMPARE(info.size(), 10);
    QVERIFY(info.contains("disk_info{nvme0n1,259,0,Samsung SSD 970 EVO Plus 1TB,"
                          "pci-0000:01:00.0-nvme-1,2B2QEXM7,S4EWNX0R123456,"
                          "eui.0025385b91b12345} 1"));
    QVERIFY(info.contains("disk_info{sda,8,0,,,,,} 1"));
    QVERIFY(seriesOf(families, "disk_read_bytes_total")
                .contains("disk_read_bytes_total{nvme0n1} 4934206464"));
}

// This machine's table over the live root: only "/" is left, asked of the
// system, as node_exporter 1.5 showed it here.
void TestStorageSources::thisMachinesTable()
{
#ifndef Q_OS_LINUX
    QSKIP("asks this machine's root file system");
#else
    RecordedLinux machine;
    for (const char* file : {"proc/diskstats", "proc/self/mountinfo"})
        QVERIFY(machine.write(QLatin1String(file),
                              recorded(QStringLiteral("this-machine/") + QLatin1String(file))));
    LinuxCollector collector(machine.root(), machine.clock(), QString());
    const metrics::MetricFamilies families = collector.scrapeFamilies();

    struct statvfs space;
    QCOMPARE(::statvfs("/", &space), 0);
    QCOMPARE(seriesOf(families, "filesystem_size_bytes"),
             QStringList{QStringLiteral("filesystem_size_bytes{/dev/vda,ext4,/} %1")
                             .arg(double(space.f_blocks) * double(space.f_frsize), 0, 'g', 17)});
    QCOMPARE(seriesOf(families, "filesystem_files"),
             QStringList{QStringLiteral("filesystem_files{/dev/vda,ext4,/} %1")
                             .arg(double(space.f_files), 0, 'g', 17)});
    QCOMPARE(seriesOf(families, "filesystem_readonly"),
             QStringList{QStringLiteral("filesystem_readonly{/dev/vda,ext4,/} %1")
                             .arg((space.f_flag & ST_RDONLY) ? 1 : 0)});
    QCOMPARE(seriesOf(families, "disk_io_now"),
             (QStringList{"disk_io_now{vda} 0", "disk_io_now{zram0} 0"}));
#endif
}

QTEST_GUILESS_MAIN(TestStorageSources)
#include "tst_storagesources.moc"
