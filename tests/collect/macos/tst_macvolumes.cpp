/*
 * Runs the macOS volume listing against a recorded mount table and checks which volumes come back,
 * with what figures, and which mounts were asked for their size at all. Each test fills a
 * RecordedMac first, then calls collect::macMountedVolumes with a filter; the call takes no Mac as
 * an argument, so the recorded one has to be alive and filled by then. The first two tests share
 * recordLaptop and the notExcluded filter, while the third builds its own one-row table to probe
 * long names.
 */
#include "collect/macos/macvolumes.h"
#include "collect/volumes.h"
#include "recordedmacs.h"

#include <QTest>

using collect::darwin::standin::Mount;
using collect::darwin::standin::RecordedMac;

namespace {

// The filter of the listing: only what the mount table tells.
bool notExcluded(const collect::MountedVolume& volume)
{
    return !collect::isExcludedMount(volume.fsType, volume.rootPath);
}

QStringList rootPaths(const QList<collect::MountedVolume>& volumes)
{
    QStringList paths;
    for (const collect::MountedVolume& volume : volumes)
        paths.append(volume.rootPath);
    return paths;
}

// A laptop with a dead file server: every mount of a Mac's usual table,
// and the share that no longer answers.
void recordLaptop(RecordedMac& mac)
{
    // The first number is the block size and the next two are total and free blocks, so "/" holds
    // 120000000 * 4096 bytes. The two network shares set the last flag and "Gone" sets the one
    // before it: a share must not be asked at all, whereas "Gone" is asked and gives no figures.
    mac.mounts = {
        {"/", "apfs", "/dev/disk3s1s1", 4096, 120000000, 90000000, 89000000},
        {"/dev", "devfs", "devfs", 512, 400, 0, 0},
        {"/System/Volumes/Data", "apfs", "/dev/disk3s5", 4096, 120000000, 90000000, 89000000},
        {"/private/var/vm", "apfs", "/dev/disk3s6", 4096, 120000000, 90000000, 89000000},
        {"/Volumes/share", "smbfs", "//ann@nas.local/share", 4096, 0, 0, 0, false, true},
        {"/Volumes/archive", "nfs", "nas.local:/archive", 4096, 0, 0, 0, false, true},
        {"/Volumes/USB STICK", "msdos", "/dev/disk4s1", 512, 60000000, 20000000, 20000000},
        {"/Volumes/Gone", "hfs", "/dev/disk5s2", 4096, 100, 50, 50, true},
    };
    // What the system keeps out of its own listing: a disk image attached
    // hidden, a simulator runtime and a local snapshot.
    for (Mount hidden : std::initializer_list<Mount>{
             {"/Volumes/InstallAssistant", "hfs", "/dev/disk6s1", 4096, 3000000, 100, 100},
             {"/Library/Developer/CoreSimulator/Volumes/iOS_21C62", "apfs", "/dev/disk7s1", 4096,
              2000000, 10000, 10000},
             {"/Volumes/com.apple.TimeMachine.localsnapshots/Backups.backupdb/Mac/"
              "2026-12-20-101500/Macintosh HD",
              "apfs", "com.apple.TimeMachine.2026-12-20-101500.local@/dev/disk3s1", 4096, 120000000,
              90000000, 89000000}}) {
        // The loop variable is a copy, so the flag can be set here for all three rows instead of
        // being spelled out in each of them.
        hidden.dontBrowse = true;
        mac.mounts.push_back(hidden);
    }
}

} // namespace

class TestMacVolumes : public QObject
{
    Q_OBJECT

private slots:
    void onlyWantedVolumesAreAskedForTheirSize()
    {
        RecordedMac mac;
        recordLaptop(mac);
        const QList<collect::MountedVolume> volumes = collect::macMountedVolumes(notExcluded);

        // The hung shares, the system's own mounts and /dev were never asked.
        const QList<QByteArray> asked{"/", "/Volumes/USB STICK", "/Volumes/Gone"};
        // The order counts too: mounts are asked in table order. "Gone" is in the list because
        // nothing in its table row rules it out; its failure shows up once it is asked.
        QCOMPARE(mac.statfsAsked, asked);
        QCOMPARE(rootPaths(volumes), QStringList({"/", "/Volumes/USB STICK", "/Volumes/Gone"}));

        const collect::MountedVolume& root = volumes.at(0);
        QVERIFY(root.valid && root.ready);
        QCOMPARE(root.fsType, QByteArray("apfs"));
        QCOMPARE(root.device, QByteArray("/dev/disk3s1s1"));
        // The cast comes before the product because 120000000 * 4096 = 491520000000 does not fit
        // in a 32-bit int.
        QCOMPARE(root.bytesTotal, qint64(120000000) * 4096);
        QCOMPARE(root.bytesFree, qint64(90000000) * 4096);
        QCOMPARE(volumes.at(1).bytesTotal, qint64(60000000) * 512);
        QCOMPARE(volumes.at(1).device, QByteArray("/dev/disk4s1"));
        // A volume that cannot be asked is there without figures: the
        // listing leaves it out.
        QVERIFY(!volumes.at(2).ready);
        QVERIFY(!collect::listedVolume(volumes.at(2)));
        VERIFY_CLEAN(mac);
    }

    void withoutATableTheRootVolumeStillCounts()
    {
        RecordedMac mac;
        recordLaptop(mac);
        // With the whole table unavailable, "/" is still asked directly, so its figures come from
        // the same recorded row as before.
        mac.failingCalls.insert("getmntinfo");
        const QList<collect::MountedVolume> volumes = collect::macMountedVolumes(notExcluded);
        QCOMPARE(rootPaths(volumes), QStringList{"/"});
        QCOMPARE(mac.statfsAsked, QList<QByteArray>{"/"});
        QCOMPARE(volumes.at(0).bytesTotal, qint64(120000000) * 4096);
        VERIFY_CLEAN(mac);
    }

    void namesThatFillTheirFieldsAreReadWithinThem()
    {
        RecordedMac mac;
        const QByteArray longType(40, 't');
        const QByteArray longDevice(2000, 'd');
        // Darwin's statfs has 16 bytes for the type and 1024 for the device, each with a closing
        // NUL. Of 40 and 2000 characters, 15 and 1023 therefore remain, and reading must stop
        // there.
        mac.mounts = {{"/", longType, longDevice, 4096, 10, 5, 5}};
        const QList<collect::MountedVolume> volumes =
            collect::macMountedVolumes([](const collect::MountedVolume&) { return true; });
        QCOMPARE(volumes.size(), 1);
        QCOMPARE(volumes.at(0).fsType, longType.left(15));
        QCOMPARE(volumes.at(0).device, longDevice.left(1023));
        VERIFY_CLEAN(mac);
    }
};

QTEST_GUILESS_MAIN(TestMacVolumes)
#include "tst_macvolumes.moc"
