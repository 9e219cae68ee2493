/*
 * Checks the collector base class through a probe subclass, and the rules that decide which
 * mounted volumes are listed. The probe's overrides run inside hostInfo() and collect(), note what
 * was already filled and then add values of their own, so a single call shows both the order of
 * the steps and that the platform's values reach the caller. The volume rules are checked with
 * hand-made MountedVolume values, and at the end with the real mounts of the machine that runs the
 * test.
 */
#include "collect/icollector.h"
#include "collect/volumes.h"

#include <QSysInfo>
#include <QtTest>

using collect::MountedVolume;

namespace {

// Records what the base had already filled when the platform part ran.
class ProbeCollector : public collect::ICollector
{
public:
    using ICollector::ICollector;
    // The two counters show that one public call runs its override once, not twice.
    int hostCalls = 0;
    int sampleCalls = 0;
    QString hostSeenByPlatform;
    // Starts false, so the test also fails when the override does not run at all.
    bool timestampSetBeforePlatform = false;

protected:
    // Copies the host before adding anything, so the copy shows what the base had set by then.
    void hostInfo_(metrics::HostInfo& info) override
    {
        ++hostCalls;
        hostSeenByPlatform = info.host;
        info.cpuModel = QStringLiteral("Probe CPU");
        info.logicalCores = 3;
    }
    void collect_(metrics::Sample& sample) override
    {
        ++sampleCalls;
        timestampSetBeforePlatform = sample.timestamp.isValid();
        sample.system.processes = 7;
    }
};

// Gives a volume that is valid and ready, so that a row changes just the field it is about. The
// sizes are signed, which lets a row pass a free size of -1.
MountedVolume volume(const char* root, const char* fs, qint64 total, qint64 free)
{
    MountedVolume v;
    v.valid = true;
    v.ready = true;
    v.bytesTotal = total;
    v.bytesFree = free;
    v.fsType = fs;
    v.device = "/dev/disk3s1s1";
    v.rootPath = QString::fromUtf8(root);
    return v;
}

} // namespace

class TestICollector : public QObject
{
    Q_OBJECT

private slots:
    void hostInfoFillsIdentityThenPlatform()
    {
        ProbeCollector collector;
        const metrics::HostInfo info = collector.hostInfo();
        QCOMPARE(info.host, QSysInfo::machineHostName());
        QCOMPARE(info.os, QSysInfo::prettyProductName());
        QCOMPARE(info.kernel, QSysInfo::kernelVersion());
        QCOMPARE(info.arch, QSysInfo::currentCpuArchitecture());
        // Equal only if the base set the host before the override ran and left it alone
        // afterwards.
        QCOMPARE(collector.hostSeenByPlatform, info.host);
        QCOMPARE(info.cpuModel, QStringLiteral("Probe CPU"));
        QCOMPARE(info.logicalCores, 3);
        QCOMPARE(collector.hostCalls, 1);
    }

    void collectStampsTimeFirstAndLeavesSeqAtZero()
    {
        ProbeCollector collector;
        // The two readings bracket the call. The bounds are inclusive because all three times can
        // fall in the same millisecond.
        const QDateTime before = QDateTime::currentDateTime();
        const metrics::Sample sample = collector.collect();
        const QDateTime after = QDateTime::currentDateTime();
        QVERIFY(collector.timestampSetBeforePlatform);
        QVERIFY(sample.timestamp >= before && sample.timestamp <= after);
        QCOMPARE(sample.timestamp.timeSpec(), Qt::LocalTime);
        // Neither the base nor the probe numbers the sample, so seq keeps its zero.
        QCOMPARE(sample.seq, quint64(0));
        QCOMPARE(sample.system.processes, std::optional<quint64>(7));
        QCOMPARE(collector.sampleCalls, 1);
    }

    void nowSecIsMonotonicSeconds()
    {
        ProbeCollector collector;
        const double first = collector.nowSec();
        // The upper bound tells a clock that starts near the collector's creation from one that
        // counts from 1970.
        QVERIFY(first >= 0.0 && first < 60.0);
        // Two readings in a row may be equal on a coarse clock, so this retries until the time has
        // moved.
        QTRY_VERIFY(collector.nowSec() > first);
    }

    void nowSecReadsAGivenClock()
    {
        double now = 12.5;
        // The lambda holds a reference, so the assignment below is seen at the next call, and a
        // cached time would fail. The variable must outlive the collector, which its earlier
        // declaration ensures.
        ProbeCollector collector([&now] { return now; });
        QCOMPARE(collector.nowSec(), 12.5);
        now = 13.0;
        QCOMPARE(collector.nowSec(), 13.0);
    }

    void listedVolume_data()
    {
        QTest::addColumn<MountedVolume>("volume");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<quint64>("used");

        // Used is total less free: 494384795648 - 378698754048 = 115686041600.
        QTest::newRow("root apfs")
            << volume("/", "apfs", 494384795648, 378698754048) << true << quint64(115686041600);
        QTest::newRow("ext4 home") << volume("/home", "ext4", 1000, 250) << true << quint64(750);
        // 1000 - 2000 would wrap to a huge number in unsigned arithmetic, so used stops at 0.
        QTest::newRow("free above total") << volume("/", "ext4", 1000, 2000) << true << quint64(0);
        // A negative free size counts as 0, which makes the whole volume used.
        QTest::newRow("negative free") << volume("/", "ext4", 1000, -1) << true << quint64(1000);
        // In rows that are not listed the used value is a filler, as listedVolume returns before
        // comparing it.
        QTest::newRow("no size") << volume("/", "ext4", 0, 0) << false << quint64(0);
        QTest::newRow("nfs") << volume("/mnt/share", "nfs", 1000, 10) << false << quint64(0);
        // Types are compared with their case, so "NFS" is not "nfs" and the volume is listed with
        // 1000 - 10 = 990 used.
        QTest::newRow("NFS in capitals is not excluded")
            << volume("/mnt/share", "NFS", 1000, 10) << true << quint64(990);
        QTest::newRow("tmpfs") << volume("/run", "tmpfs", 1000, 10) << false << quint64(0);
        QTest::newRow("overlay") << volume("/", "overlay", 1000, 10) << false << quint64(0);
        QTest::newRow("sshfs") << volume("/mnt/s", "fuse.sshfs", 1000, 10) << false << quint64(0);
        QTest::newRow("nullfs") << volume("/mnt/n", "nullfs", 1000, 10) << false << quint64(0);
        QTest::newRow("System Volumes Data")
            << volume("/System/Volumes/Data", "apfs", 1000, 10) << false << quint64(0);
        // Only what lies below /System/Volumes is left out, not the directory itself.
        QTest::newRow("System Volumes itself is kept")
            << volume("/System/Volumes", "apfs", 1000, 10) << true << quint64(990);
        QTest::newRow("vm swap") << volume("/private/var/vm", "apfs", 1000, 10) << false
                                 << quint64(0);
        QTest::newRow("prefix is case-sensitive")
            << volume("/system/volumes/Data", "apfs", 1000, 10) << true << quint64(990);

        // The size and type would be listed, so the ready flag alone decides this row. The next
        // one does the same with valid.
        MountedVolume notReady = volume("/media/cd", "iso9660", 1000, 0);
        notReady.ready = false;
        QTest::newRow("not ready") << notReady << false << quint64(0);
        MountedVolume invalid = volume("/gone", "ext4", 1000, 0);
        invalid.valid = false;
        QTest::newRow("not valid") << invalid << false << quint64(0);
    }

    void listedVolume()
    {
        QFETCH(MountedVolume, volume);
        QFETCH(bool, listed);
        QFETCH(quint64, used);
        const std::optional<metrics::VolumeSample> sample = collect::listedVolume(volume);
        QCOMPARE(sample.has_value(), listed);
        // A volume left out has no sample to compare, and has_value() was checked above.
        if (!sample)
            return;
        QCOMPARE(sample->mount, volume.rootPath);
        QCOMPARE(sample->device, QString::fromUtf8(volume.device));
        QCOMPARE(sample->fs, QString::fromUtf8(volume.fsType));
        QCOMPARE(sample->totalBytes, quint64(volume.bytesTotal));
        QCOMPARE(sample->usedBytes, used);
    }

    void everyExcludedTypeIsLeftOut()
    {
        const char* types[] = {"tmpfs",       "devtmpfs",  "devfs",       "ramfs",
                               "squashfs",    "overlay",   "proc",        "sysfs",
                               "cgroup",      "cgroup2",   "autofs",      "efivarfs",
                               "nsfs",        "tracefs",   "debugfs",     "securityfs",
                               "pstore",      "bpf",       "configfs",    "fusectl",
                               "mqueue",      "hugetlbfs", "binfmt_misc", "nfs",
                               "nfs4",        "cifs",      "smbfs",       "smb3",
                               "afpfs",       "webdav",    "fuse.sshfs",  "fuse.gvfsd-fuse",
                               "fuse.portal", "9p",        "lxfs",        "nullfs"};
        // Guards this list against a lost entry. It does not count the list in collect, so a type
        // added there must be added here by hand.
        QCOMPARE(std::size(types), size_t(36));
        for (const char* type : types)
            QVERIFY2(collect::isExcludedFsType(type), type);
        // Near misses: a type must match as a whole, so "fuse" without a subtype, "nfsd" and
        // "tmpfs" with a space after it all stay listed.
        for (const char* type : {"ext4", "apfs", "xfs", "btrfs", "fuse", "nfsd", "tmpfs "})
            QVERIFY2(!collect::isExcludedFsType(type), type);
    }

    // Checks rules that hold on any machine instead of fixed values. An empty list passes, as
    // where every mount is of an excluded type.
    void thisMachinesVolumesAreListedSoundly()
    {
        const QList<metrics::VolumeSample> volumes = collect::listVolumes();
        for (const metrics::VolumeSample& v : volumes) {
            QVERIFY(v.totalBytes > 0);
            QVERIFY(v.usedBytes <= v.totalBytes);
            QVERIFY(!collect::isExcludedFsType(v.fs.toUtf8()));
            QVERIFY(!v.mount.isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestICollector)
#include "tst_icollector.moc"
