/*
 * Checks how kernel disk counters, udev records and filesystem readings turn into metric series,
 * and which devices, mount points and filesystem types are left out. The disk tests feed recorded
 * or odd diskstats text through the parser, the device filter and the family builder. The result
 * is then flattened into a map from a text key to a value, so a test can look up one series, list
 * the devices of a stem or compare the whole output. The exclusion rules are tested directly from
 * tables of names. Each test builds its own families, so none depends on another having run.
 */
#include "metrics/node/diskstats.h"
#include "metrics/node/filesystemfamilies.h"
#include "metrics/node/filesystemrules.h"
#include "metrics/procparsers.h"

#include "tests/support/serieskey.h"
#include "tests/support/testdata.h"

#include <QFile>
#include <QMap>
#include <QTest>

#include <cmath>

using namespace metrics;
using namespace metrics::node;

namespace {

QByteArray recorded(const QString& name)
{
    return testData(QStringLiteral("node/storage/") + name);
}

// Every series as "stem{name=value,...}", each once; a second one with the
// same key fails the test that asks.
struct Series
{
    // Sorted by the full key text, closing brace included, which is not the same order as by
    // device name; see devicesOf.
    QMap<QString, double> values;
    // Counts repeats because the map cannot show them: a second insert under the same key replaces
    // the first value. Tests compare this with 0 before they trust the values.
    int duplicates = 0;

    bool has(const QString& key) const { return values.contains(key); }
    // A missing series gives NaN rather than 0, so comparing it with an expected number fails
    // instead of passing for a counter that is really 0.
    double at(const QString& key) const { return values.value(key, std::nan("")); }
};

// Flattens the families into one map. The key carries the family's stem and the series' labels, so
// the same labels under two stems stay apart.
Series seriesOf(const MetricFamilies& families)
{
    Series all;
    for (const MetricFamily& family : families) {
        for (const MetricSeries& series : family.series) {
            const QString key = seriesKey(family, series);
            // The look-up has to come before the insert below; after it, every key would count as
            // a duplicate.
            if (all.values.contains(key))
                ++all.duplicates;
            all.values.insert(key, series.value);
        }
    }
    return all;
}

// The disk families of a diskstats text, over the devices node_exporter keeps.
MetricFamilies diskFamilies(const QByteArray& text)
{
    QList<DiskRow> rows;
    // Goes the way from text to rows: parse, drop excluded names, wrap what is left. The second
    // member of each row is an empty identity, which is why disk_info from this helper has empty
    // model, path, revision, serial and wwn labels.
    for (const proc::DiskstatsCounters& counters : proc::parseDiskstats(QByteArrayView(text)))
        if (!isExcludedDisk(counters.name))
            rows.append(DiskRow{counters, {}});
    MetricFamilies families;
    addDiskFamilies(rows, families);
    return families;
}

// Lists the devices that have a series of this stem, by cutting the name out of the key:
// "disk_io_now{device=sda}" loses its start and its last character and leaves "sda". This works
// for stems whose one label is device; disk_info would leave its other labels attached.
QStringList devicesOf(const Series& series, const QString& stem)
{
    QStringList devices;
    // The brace ends the stem, so a longer stem that begins with the same words does not match.
    const QString start = stem + QStringLiteral("{device=");
    for (auto it = series.values.cbegin(); it != series.values.cend(); ++it)
        if (it.key().startsWith(start))
            devices << it.key().sliced(start.size()).chopped(1);
    // Needed although the map is sorted: in the keys "sdaa}" comes before "sda}", because 'a'
    // sorts before '}'. Sorting the bare names puts "sda" first, as the expected lists have it.
    devices.sort();
    return devices;
}

} // namespace

// Qt Test finds the tests through the private slots, so a function moved out of that section would
// no longer run. A slot whose name ends in _data fills the table for the slot without that ending,
// which then runs once per row; the two names must change together.
class TestNodeStorage : public QObject
{
    Q_OBJECT

private slots:
    void excludedDisks_data();
    void excludedDisks();
    void excludedMountPoints_data();
    void excludedMountPoints();
    void excludedFilesystemTypes_data();
    void excludedFilesystemTypes();
    void thisMachinesDisks();
    void busyHostsDisks_data();
    void busyHostsDisks();
    void oddDiskstats();
    void udevIdentity();
    void filesystems();
};

void TestNodeStorage::excludedDisks_data()
{
    // A string literal streamed into a row is stored as a QString, which is why this column has
    // that type.
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("excluded");

    QTest::newRow("whole SCSI disk") << "sda" << false;
    QTest::newRow("its partition") << "sda1" << true;
    QTest::newRow("partition 15") << "sdb15" << true;
    QTest::newRow("IDE and virtio partitions") << "hda3" << true;
    QTest::newRow("virtio partition") << "vdb2" << true;
    QTest::newRow("Xen disk") << "xvda" << false;
    QTest::newRow("Xen partition") << "xvda1" << true;
    // The rule takes a single letter after "sd", so "sda1" is left out but "sdaa1" stays. The busy
    // host's expected device list relies on this too.
    QTest::newRow("27th disk's partition: one letter only") << "sdaa1" << false;
    QTest::newRow("Xen's 27th disk's partition") << "xvdaa1" << false;
    QTest::newRow("no letter after d") << "sd1" << false;
    QTest::newRow("upper-case letter") << "sdA1" << false;
    QTest::newRow("NVMe namespace") << "nvme0n1" << false;
    // The partition needs all three numbers: controller, namespace and partition. The rows below
    // take away one of them at a time, or add a second "n", and the name is then kept.
    QTest::newRow("NVMe partition") << "nvme0n1p1" << true;
    QTest::newRow("NVMe partition, many digits") << "nvme10n12p128" << true;
    QTest::newRow("NVMe without controller number") << "nvmen1p1" << false;
    QTest::newRow("NVMe without namespace number") << "nvme0np1" << false;
    QTest::newRow("NVMe partition without number") << "nvme0n1p" << false;
    QTest::newRow("NVMe with a second n") << "nvme0n1n2p1" << false;
    QTest::newRow("loop device") << "loop0" << true;
    QTest::newRow("loop without number") << "loop" << false;
    QTest::newRow("RAM disk") << "ram15" << true;
    QTest::newRow("floppy") << "fd0" << true;
    QTest::newRow("device mapper") << "dm-0" << false;
    QTest::newRow("software RAID") << "md127" << false;
    QTest::newRow("MMC partition, not in the expression") << "mmcblk0p1" << false;
    QTest::newRow("zram") << "zram0" << false;
    QTest::newRow("optical") << "sr0" << false;
    // The whole name must match, not just a part of it.
    QTest::newRow("prefix inside a longer name") << "xloop0" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("digits only") << "12" << false;
}

void TestNodeStorage::excludedDisks()
{
    QFETCH(QString, device);
    QFETCH(bool, excluded);
    QCOMPARE(isExcludedDisk(device), excluded);
}

void TestNodeStorage::excludedMountPoints_data()
{
    // The rows wrap their paths in QByteArray because a bare literal would be stored as a QString
    // and not fit this column.
    QTest::addColumn<QByteArray>("mountPoint");
    QTest::addColumn<bool>("excluded");

    QTest::newRow("root") << QByteArray("/") << false;
    QTest::newRow("/dev") << QByteArray("/dev") << true;
    QTest::newRow("below /dev") << QByteArray("/dev/shm") << true;
    // A listed directory matches when the path ends there or goes on with a slash, so "/dev" and
    // "/dev/shm" are out while "/devices" stays.
    QTest::newRow("a name that starts like it") << QByteArray("/devices") << false;
    QTest::newRow("/run") << QByteArray("/run") << true;
    QTest::newRow("below /run") << QByteArray("/run/user/1000") << true;
    QTest::newRow("/proc") << QByteArray("/proc") << true;
    QTest::newRow("below /sys") << QByteArray("/sys/fs/cgroup") << true;
    QTest::newRow("/mnt") << QByteArray("/mnt") << true;
    QTest::newRow("below /media") << QByteArray("/media/usb") << true;
    QTest::newRow("/tmp") << QByteArray("/tmp") << false;
    QTest::newRow("/home") << QByteArray("/home") << false;
    QTest::newRow("not at the start") << QByteArray("/srv/run") << false;
    QTest::newRow("docker's own directory") << QByteArray("/var/lib/docker") << false;
    // At least one character must follow the slash, so docker's directory is kept with or without
    // it, and what lies below is left out.
    QTest::newRow("docker's with a slash") << QByteArray("/var/lib/docker/") << false;
    QTest::newRow("below docker's") << QByteArray("/var/lib/docker/overlay2/3f1c/merged") << true;
    QTest::newRow("below podman's") << QByteArray("/var/lib/containers/storage/overlay") << true;
    QTest::newRow("podman's own") << QByteArray("/var/lib/containers/storage") << false;
    QTest::newRow("a line break the expression's dot does not take")
        << QByteArray("/var/lib/docker/ab\ncd") << false;
    // Here the part before the line break is enough: "a" follows docker's slash and another slash
    // ends it. In the row above, the break comes before any such slash or the end of the path, so
    // nothing matches.
    QTest::newRow("a slash before the line break") << QByteArray("/var/lib/docker/a/b\ncd") << true;
    QTest::newRow("relative") << QByteArray("dev") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestNodeStorage::excludedMountPoints()
{
    QFETCH(QByteArray, mountPoint);
    QFETCH(bool, excluded);
    QCOMPARE(isExcludedMountPoint(mountPoint), excluded);
}

void TestNodeStorage::excludedFilesystemTypes_data()
{
    QTest::addColumn<QByteArray>("fsType");
    QTest::addColumn<bool>("excluded");

    // Each type also serves as its row's name, so a failure says which one it was.
    for (const char* type :
         {"autofs",     "binfmt_misc", "bpf",       "cgroup",   "cgroup2",   "configfs",
          "debugfs",    "devpts",      "devtmpfs",  "fusectl",  "hugetlbfs", "iso9660",
          "mqueue",     "nsfs",        "overlay",   "proc",     "procfs",    "pstore",
          "rpc_pipefs", "securityfs",  "selinuxfs", "squashfs", "sysfs",     "tracefs"})
        QTest::newRow(type) << QByteArray(type) << true;
    // So that a tmpfs that fills can be alerted on.
    QTest::newRow("tmpfs") << QByteArray("tmpfs") << false;
    QTest::newRow("ext4") << QByteArray("ext4") << false;
    QTest::newRow("nfs4") << QByteArray("nfs4") << false;
    // The match is on the whole type and minds case: "cgroup2" is out, "cgroup3" stays, and so
    // does "Proc".
    QTest::newRow("cgroup3") << QByteArray("cgroup3") << false;
    QTest::newRow("a longer name") << QByteArray("sysfs2") << false;
    QTest::newRow("a subtype") << QByteArray("fuse.sshfs") << false;
    QTest::newRow("case") << QByteArray("Proc") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestNodeStorage::excludedFilesystemTypes()
{
    QFETCH(QByteArray, fsType);
    QFETCH(bool, excluded);
    QCOMPARE(isExcludedFilesystemType(fsType), excluded);
}

// This machine's file, as node_exporter 1.5 showed it: the loop devices
// left out, every one of the twenty columns in its unit.
void TestNodeStorage::thisMachinesDisks()
{
    const Series series =
        seriesOf(diskFamilies(recorded(QStringLiteral("this-machine/proc/diskstats"))));
    QCOMPARE(series.duplicates, 0);
    // These three stand for the fourth, fourteenth and twentieth columns, so both devices must
    // have been read to the end of their lines.
    for (const char* stem : {"disk_reads_completed_total", "disk_io_time_weighted_seconds_total",
                             "disk_flush_requests_time_seconds_total"})
        QCOMPARE(devicesOf(series, QLatin1String(stem)), (QStringList{"vda", "zram0"}));
    // 254 0 vda 774865 62724 36137562 167697 5859207 1261186 536203664 2056270 0 440000
    // 2442853 2248823 212 429484576 174240 1289216 44644
    const QList<std::pair<const char*, double>> vda = {
        {"disk_reads_completed_total", 774865},
        {"disk_reads_merged_total", 62724},
        {"disk_read_bytes_total", 36137562.0 * 512},
        {"disk_read_time_seconds_total", 167.697},
        {"disk_writes_completed_total", 5859207},
        {"disk_writes_merged_total", 1261186},
        {"disk_written_bytes_total", 536203664.0 * 512},
        {"disk_write_time_seconds_total", 2056.27},
        {"disk_io_now", 0},
        {"disk_io_time_seconds_total", 440},
        {"disk_io_time_weighted_seconds_total", 2442.853},
        {"disk_discards_completed_total", 2248823},
        {"disk_discards_merged_total", 212},
        {"disk_discarded_sectors_total", 429484576},
        {"disk_discard_time_seconds_total", 174.24},
        {"disk_flush_requests_total", 1289216},
        {"disk_flush_requests_time_seconds_total", 44.644},
    };
    // QCOMPARE allows doubles a tiny relative difference, so a time divided down from milliseconds
    // need not match the literal to the last bit. The byte values above are written with ".0" to
    // be computed as doubles: 36137562 * 512 is 18502431744, too large for a 32-bit int.
    for (const auto& [stem, value] : vda)
        QCOMPARE(series.at(QLatin1String(stem) + QStringLiteral("{device=vda}")), value);
    QCOMPARE(series.at(QStringLiteral("disk_info{device=vda,major=254,minor=0,model=,path=,"
                                      "revision=,serial=,wwn=}")),
             1.0);
    // Seventeen counters and one disk_info for each of the two devices. This catches an extra
    // series that no look-up above would notice.
    QCOMPARE(series.values.size(), 2 * 18);
}

void TestNodeStorage::busyHostsDisks_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<double>("value"); // NaN: no such series

    // Marks rows whose series must be absent. The test asks has() for these, as a value could not
    // tell absence from a wrong number.
    const double none = std::nan("");
    // Linux 5.5 and later: twenty columns.
    QTest::newRow("NVMe flushes") << "disk_flush_requests_total{device=nvme0n1}" << 7310.0;
    QTest::newRow("NVMe flush time")
        << "disk_flush_requests_time_seconds_total{device=nvme0n1}" << 2.29;
    QTest::newRow("NVMe in progress") << "disk_io_now{device=nvme0n1}" << 3.0;
    QTest::newRow("NVMe discarded sectors, not bytes")
        << "disk_discarded_sectors_total{device=nvme0n1}" << 41943040.0;
    QTest::newRow("NVMe written bytes")
        << "disk_written_bytes_total{device=nvme0n1}" << 18874360.0 * 512;
    QTest::newRow("NVMe partition left out")
        << "disk_reads_completed_total{device=nvme0n1p1}" << none;
    // 4.18 to 5.4: eighteen, discards but no flushes.
    QTest::newRow("18 columns: discard time")
        << "disk_discard_time_seconds_total{device=nvme1n1}" << 0.16;
    // A counter whose column the kernel does not write has no series at all, rather than one that
    // reads 0; a real zero, like dm-0's merged reads below, is still shown.
    QTest::newRow("18 columns: no flushes") << "disk_flush_requests_total{device=nvme1n1}" << none;
    // Older kernels: fourteen.
    QTest::newRow("14 columns: weighted time")
        << "disk_io_time_weighted_seconds_total{device=sda}" << 131.125;
    QTest::newRow("14 columns: write time")
        << "disk_write_time_seconds_total{device=sda}" << 91.003;
    QTest::newRow("14 columns: no discards") << "disk_discards_completed_total{device=sda}" << none;
    QTest::newRow("its partition left out") << "disk_io_now{device=sda1}" << none;
    QTest::newRow("device mapper") << "disk_reads_merged_total{device=dm-0}" << 0.0;
    QTest::newRow("device mapper writes") << "disk_writes_completed_total{device=dm-0}" << 130012.0;
    // This is 2^64 - 1, which a double cannot hold exactly; the literal and the converted counter
    // both round to 2^64.
    QTest::newRow("RAID: the largest count")
        << "disk_reads_completed_total{device=md0}" << 18446744073709551615.0;
    QTest::newRow("loop left out") << "disk_read_bytes_total{device=loop0}" << none;
    QTest::newRow("RAM disk left out") << "disk_read_bytes_total{device=ram0}" << none;
    QTest::newRow("MMC partition kept") << "disk_reads_completed_total{device=mmcblk0p1}" << 900.0;
    QTest::newRow("Xen partition left out") << "disk_reads_completed_total{device=xvda1}" << none;
    QTest::newRow("27th disk's partition kept")
        << "disk_read_bytes_total{device=sdaa1}" << 32000.0 * 512;
    QTest::newRow("info of the RAID")
        << "disk_info{device=md0,major=9,minor=0,model=,path=,revision=,serial=,wwn=}" << 1.0;
}

void TestNodeStorage::busyHostsDisks()
{
    QFETCH(QString, key);
    QFETCH(double, value);
    const Series series =
        seriesOf(diskFamilies(recorded(QStringLiteral("busy-host/proc/diskstats"))));
    QCOMPARE(series.duplicates, 0);
    if (std::isnan(value))
        QVERIFY2(!series.has(key), qPrintable(key));
    else
        QCOMPARE(series.at(key), value);
    // Checked again for every row, so a changed filter rule fails the whole table and not just the
    // row that names the device.
    QCOMPARE(devicesOf(series, QStringLiteral("disk_io_now")),
             (QStringList{"dm-0", "md0", "mmcblk0", "mmcblk0p1", "nvme0n1", "nvme1n1", "sda",
                          "sdaa", "sdaa1", "xvda"}));
}

// Lines no kernel writes: more columns than the newest, garbage, a short
// line, a count over 64 bits, a device twice, a counter that is no number.
void TestNodeStorage::oddDiskstats()
{
    // A count of no duplicates matters here: the device listed twice must not be shown twice.
    const Series series = seriesOf(diskFamilies(recorded(QStringLiteral("odd/diskstats"))));
    QCOMPARE(series.duplicates, 0);
    QCOMPARE(devicesOf(series, QStringLiteral("disk_reads_completed_total")),
             (QStringList{"dm-1", "nvme2n1", "sdd"}));
    // The columns past the twentieth are a newer kernel's: not read.
    QCOMPARE(series.at(QStringLiteral("disk_flush_requests_total{device=nvme2n1}")), 26.0);
    QCOMPARE(series.at(QStringLiteral("disk_flush_requests_time_seconds_total{device=nvme2n1}")),
             0.027);
    // A device listed twice keeps its first line: a count too large reads 0.
    QCOMPARE(series.at(QStringLiteral("disk_reads_completed_total{device=dm-1}")), 0.0);
    // The merged reads come from the same first line, so one bad count does not spoil the others
    // in it.
    QCOMPARE(series.at(QStringLiteral("disk_reads_merged_total{device=dm-1}")), 2.0);
    // Thirteen columns: no weighted time; the unreadable sectors read 0.
    QVERIFY(!series.has(QStringLiteral("disk_io_time_weighted_seconds_total{device=sdd}")));
    QCOMPARE(series.at(QStringLiteral("disk_read_bytes_total{device=sdd}")), 0.0);
    // Ten milliseconds, from the thirteenth and last column of that line.
    QCOMPARE(series.at(QStringLiteral("disk_io_time_seconds_total{device=sdd}")), 0.01);
    // Nothing from an empty file.
    QCOMPARE(seriesOf(diskFamilies(QByteArray())).values.size(), 0);
}

void TestNodeStorage::udevIdentity()
{
    const DiskIdentity nvme =
        parseUdevIdentity(recorded(QStringLiteral("busy-host/run/udev/data/b259:0")));
    // ID_PATH_TAG and ID_SERIAL come first in the record and are other keys.
    QCOMPARE(nvme.path, "pci-0000:01:00.0-nvme-1");
    QCOMPARE(nvme.serial, "S4EWNX0R123456");
    QCOMPARE(nvme.wwn, "eui.0025385b91b12345");
    QCOMPARE(nvme.model, "Samsung SSD 970 EVO Plus 1TB");
    QCOMPARE(nvme.revision, "2B2QEXM7");

    // Three records that give nothing: a line of another kind than "E:", a key without "=", and a
    // key with an empty value.
    const DiskIdentity none = parseUdevIdentity("S:disk/by-id/x\nE:ID_MODEL\nE:ID_WWN=\n");
    QVERIFY(none.model.isEmpty() && none.wwn.isEmpty() && none.path.isEmpty());

    // The minor number is not set and shows up as 0 in the label below.
    proc::DiskstatsCounters counters;
    counters.name = QStringLiteral("nvme0n1");
    counters.major = 259;
    counters.columns = 20;
    MetricFamilies families;
    addDiskFamilies({DiskRow{counters, nvme}}, families);
    QCOMPARE(seriesOf(families).at(QStringLiteral(
                 "disk_info{device=nvme0n1,major=259,minor=0,model=Samsung SSD 970 EVO Plus 1TB,"
                 "path=pci-0000:01:00.0-nvme-1,revision=2B2QEXM7,serial=S4EWNX0R123456,"
                 "wwn=eui.0025385b91b12345}")),
             1.0);
}

void TestNodeStorage::filesystems()
{
    // A reading that answered: it gets all seven series.
    FilesystemReading root;
    root.device = QStringLiteral("/dev/vda");
    root.fsType = QStringLiteral("ext4");
    root.mountPoint = QStringLiteral("/");
    root.answered = true;
    root.sizeBytes = 270553174016;
    root.freeBytes = 214728318976;
    root.availBytes = 46920425472;
    root.files = 16777216;
    root.filesFree = 16099273;
    // Leaves answered unset. It still gets the error and read-only series, but no sizes or file
    // counts, which would be mistaken for real ones.
    FilesystemReading failed;
    failed.device = QStringLiteral("/dev/sde1");
    failed.fsType = QStringLiteral("ext4");
    failed.mountPoint = QStringLiteral("/srv/archive");
    failed.readOnly = true;
    failed.sizeBytes = 1; // not counted: it did not answer
    // Same mount point and type as root but another device and size. The first reading wins, and
    // nothing of this one may appear.
    FilesystemReading again = root;
    again.device = QStringLiteral("/dev/vdb");
    again.sizeBytes = 2;

    MetricFamilies families;
    addFilesystemFamilies({root, failed, again}, families);
    const Series series = seriesOf(families);
    QCOMPARE(series.duplicates, 0);
    const QString rootLabels = QStringLiteral("{device=/dev/vda,fstype=ext4,mountpoint=/}");
    const QString failedLabels =
        QStringLiteral("{device=/dev/sde1,fstype=ext4,mountpoint=/srv/archive}");
    // Compares the whole map, so a series too many fails as well as a missing or wrong one: no
    // "/dev/vdb" and no size for the failed mount.
    QCOMPARE(series.values, (QMap<QString, double>{
                                {"filesystem_device_error" + rootLabels, 0},
                                {"filesystem_readonly" + rootLabels, 0},
                                {"filesystem_size_bytes" + rootLabels, 270553174016},
                                {"filesystem_free_bytes" + rootLabels, 214728318976},
                                {"filesystem_avail_bytes" + rootLabels, 46920425472},
                                {"filesystem_files" + rootLabels, 16777216},
                                {"filesystem_files_free" + rootLabels, 16099273},
                                {"filesystem_device_error" + failedLabels, 1},
                                {"filesystem_readonly" + failedLabels, 1},
                            }));
}

// Runs the tests without creating an application object, so code under test that needs an event
// loop would not work here. The moc file is included below because the Q_OBJECT class is defined
// in this source and not in a header.
QTEST_APPLESS_MAIN(TestNodeStorage)
#include "tst_nodestorage.moc"
