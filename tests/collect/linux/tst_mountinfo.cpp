#include "collect/linux/mountinfo.h"

#include <QtTest>

using collect::MountEntry;

namespace {

// One entry as "mount point|type|source", so that a table row reads as the result.
QStringList rendered(const QList<MountEntry>& entries)
{
    QStringList lines;
    for (const MountEntry& entry : entries)
        lines.append(entry.mountPoint + u'|' + QString::fromUtf8(entry.fsType) + u'|' +
                     QString::fromUtf8(entry.source));
    return lines;
}

} // namespace

class TestMountInfo : public QObject
{
    Q_OBJECT

private slots:
    void parseMountInfo_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("entries");

        QTest::newRow("root") << QByteArray(
                                     "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n")
                              << QStringList{"/|ext4|/dev/vda"};
        QTest::newRow("optional fields")
            << QByteArray("36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 shared:7 - ext3 /dev/root "
                          "rw,errors=continue\n")
            << QStringList{"/mnt2|ext3|/dev/root"};
        QTest::newRow("fuse with a subtype")
            << QByteArray("61 28 0:52 / /home/me/remote rw,nosuid,nodev - fuse.sshfs "
                          "me@host:/export rw,user_id=0,group_id=0\n")
            << QStringList{"/home/me/remote|fuse.sshfs|me@host:/export"};
        QTest::newRow("blank in the mount point")
            << QByteArray("70 28 8:17 / /media/My\\040Disk rw - vfat /dev/sdb1 rw\n")
            << QStringList{"/media/My Disk|vfat|/dev/sdb1"};
        QTest::newRow("tab, newline and backslash")
            << QByteArray("71 28 8:18 / /a\\011b\\012c\\134d rw - ext4 /dev/sdb2 rw\n")
            << QStringList{"/a\tb\nc\\d|ext4|/dev/sdb2"};
        QTest::newRow("escape in the source")
            << QByteArray("72 28 0:60 / /mnt/share rw - cifs //server/my\\040share rw\n")
            << QStringList{"/mnt/share|cifs|//server/my share"};
        QTest::newRow("UTF-8 mount point")
            << QByteArray("73 28 8:19 / /media/M\xc3\xbcll rw - ext4 /dev/sdb3 rw\n")
            << QStringList{QStringLiteral("/media/Müll|ext4|/dev/sdb3")};
        QTest::newRow("backslash without three octal digits stays")
            << QByteArray("74 28 8:20 / /odd\\x\\08\\04 rw - ext4 /dev/sdb4 rw\n")
            << QStringList{"/odd\\x\\08\\04|ext4|/dev/sdb4"};
        QTest::newRow("empty source")
            << QByteArray("75 28 0:61 / /mnt/t rw - tmpfs  rw\n") << QStringList{"/mnt/t|tmpfs|"};
        QTest::newRow("a dash as the mount point is not the separator")
            << QByteArray("76 28 8:21 / - rw - ext4 /dev/sdb5 rw\n")
            << QStringList{"-|ext4|/dev/sdb5"};
        QTest::newRow("several, in order, last without a newline")
            << QByteArray("22 28 0:21 / /proc rw,relatime - proc proc rw\n"
                          "\n"
                          "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                          "24 28 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw,size=1k")
            << QStringList{"/proc|proc|proc", "/|ext4|/dev/vda", "/dev|devtmpfs|devtmpfs"};
        QTest::newRow("short line skipped")
            << QByteArray("1 2 3\n28 1 254:0 / / rw - ext4 /dev/vda rw\n")
            << QStringList{"/|ext4|/dev/vda"};
        QTest::newRow("no separator skipped")
            << QByteArray("36 35 98:0 / /x rw master:1 ext3 /dev/root rw\n") << QStringList{};
        QTest::newRow("nothing after the separator skipped")
            << QByteArray("36 35 98:0 / /x rw - ext3\n") << QStringList{};
        QTest::newRow("empty") << QByteArray() << QStringList{};
    }

    void parseMountInfo()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, entries);
        QCOMPARE(rendered(collect::parseMountInfo(text)), entries);
    }

    void parsedFileSystemAndRoot()
    {
        const QList<MountEntry> entries = collect::parseMountInfo(
            "36 35 98:0 /mnt\\0401 /mnt2 rw,noatime master:1 - ext3 /dev/root rw\n");
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.at(0).fileSystem, QByteArray("98:0"));
        QCOMPARE(entries.at(0).root, QByteArray("/mnt 1"));
    }

    // What a sandboxed service sees: its private /tmp, its writable log
    // directory and a read-only /home are binds made in place; they go.
    // File systems, subvolumes and binds to other places stay.
    void withoutInPlaceBinds_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("entries");
        const QByteArray host = "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                                "29 28 254:1 / /var rw - ext4 /dev/vdb rw\n";
        QTest::newRow("plain host") << host << QStringList{"/|ext4|/dev/vda", "/var|ext4|/dev/vdb"};
        QTest::newRow("private /tmp and /var/tmp, log directory, /home")
            << host + "40 28 254:0 /tmp/systemd-private-1-vistrel.service-a/tmp /tmp rw - ext4 "
                      "/dev/vda rw\n"
                      "41 29 254:1 /tmp/systemd-private-1-vistrel.service-b/tmp /var/tmp rw - "
                      "ext4 /dev/vdb rw\n"
                      "42 29 254:1 /log/private/vistrel /var/log/private/vistrel rw - ext4 "
                      "/dev/vdb rw\n"
                      "43 28 254:0 /home /home ro - ext4 /dev/vda rw\n"
            << QStringList{"/|ext4|/dev/vda", "/var|ext4|/dev/vdb"};
        QTest::newRow("a /tmp of its own stays under the private one")
            << host + "30 28 254:2 / /tmp rw - ext4 /dev/vdc rw\n"
                      "40 30 254:2 /systemd-private-1/tmp /tmp rw - ext4 /dev/vdc rw\n"
            << QStringList{"/|ext4|/dev/vda", "/var|ext4|/dev/vdb", "/tmp|ext4|/dev/vdc"};
        QTest::newRow("subvolumes side by side both stay")
            << QByteArray("28 1 0:30 /@ / rw - btrfs /dev/vda2 rw\n"
                          "29 28 0:30 /@home /home rw - btrfs /dev/vda2 rw\n")
            << QStringList{"/|btrfs|/dev/vda2", "/home|btrfs|/dev/vda2"};
        QTest::newRow("a part of a subvolume goes")
            << QByteArray("28 1 0:30 /@ / rw - btrfs /dev/vda2 rw\n"
                          "40 28 0:30 /@/tmp/x /tmp rw - btrfs /dev/vda2 rw\n")
            << QStringList{"/|btrfs|/dev/vda2"};
        QTest::newRow("a name that only starts alike stays")
            << QByteArray("28 1 0:30 /data / rw - btrfs /dev/vda2 rw\n"
                          "29 28 0:30 /database /srv rw - btrfs /dev/vda2 rw\n")
            << QStringList{"/|btrfs|/dev/vda2", "/srv|btrfs|/dev/vda2"};
        QTest::newRow("the whole file system twice stays twice")
            << QByteArray("28 1 8:1 / /mnt/a rw - ext4 /dev/sda1 rw\n"
                          "29 1 8:1 / /mnt/b rw - ext4 /dev/sda1 rw\n")
            << QStringList{"/mnt/a|ext4|/dev/sda1", "/mnt/b|ext4|/dev/sda1"};
        QTest::newRow("a directory bound to another place stays")
            << QByteArray("28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                          "40 28 254:0 /srv/data /mnt/data rw - ext4 /dev/vda rw\n"
                          "41 28 254:0 /mnt /mnt/data/deeper rw - ext4 /dev/vda rw\n")
            << QStringList{"/|ext4|/dev/vda", "/mnt/data|ext4|/dev/vda",
                           "/mnt/data/deeper|ext4|/dev/vda"};
        QTest::newRow("a directory bound twice at one place stays twice")
            << QByteArray("28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                          "40 28 254:0 /srv/data /mnt/data rw - ext4 /dev/vda rw\n"
                          "41 40 254:0 /srv/data /mnt/data rw - ext4 /dev/vda rw\n")
            << QStringList{"/|ext4|/dev/vda", "/mnt/data|ext4|/dev/vda", "/mnt/data|ext4|/dev/vda"};
        QTest::newRow("a part of a file system shown nowhere else stays")
            << QByteArray("28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                          "29 28 8:1 /export/share /srv rw - ext4 /dev/sda1 rw\n")
            << QStringList{"/|ext4|/dev/vda", "/srv|ext4|/dev/sda1"};
    }

    void withoutInPlaceBinds()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, entries);
        QCOMPARE(rendered(collect::withoutInPlaceBinds(collect::parseMountInfo(text))), entries);
    }

    void isSystemMount_data()
    {
        QTest::addColumn<QString>("mountPoint");
        QTest::addColumn<QByteArray>("fsType");
        QTest::addColumn<bool>("system");
        QTest::newRow("/dev") << "/dev" << QByteArray("devtmpfs") << true;
        QTest::newRow("under /dev") << "/dev/shm/x" << QByteArray("ext4") << true;
        QTest::newRow("/devices") << "/devices" << QByteArray("ext4") << false;
        QTest::newRow("under /proc")
            << "/proc/sys/fs/binfmt_misc" << QByteArray("binfmt_misc") << true;
        QTest::newRow("under /sys") << "/sys/fs/cgroup" << QByteArray("tmpfs") << true;
        QTest::newRow("/system") << "/system" << QByteArray("ext4") << false;
        QTest::newRow("under /var/run") << "/var/run/user/0" << QByteArray("tmpfs") << true;
        QTest::newRow("/var/runner") << "/var/runner" << QByteArray("ext4") << false;
        QTest::newRow("/var/lock") << "/var/lock" << QByteArray("tmpfs") << true;
        QTest::newRow("/run") << "/run" << QByteArray("tmpfs") << false;
        QTest::newRow("root") << "/" << QByteArray("ext4") << false;
        QTest::newRow("rootfs") << "/" << QByteArray("rootfs") << true;
        QTest::newRow("rootfs elsewhere") << "/mnt" << QByteArray("rootfs") << true;
        QTest::newRow("rootfs2") << "/" << QByteArray("rootfs2") << false;
    }

    void isSystemMount()
    {
        QFETCH(QString, mountPoint);
        QFETCH(QByteArray, fsType);
        QFETCH(bool, system);
        QCOMPARE(collect::isSystemMount(MountEntry{mountPoint, fsType, "/dev/x", "8:1", "/"}),
                 system);
    }
};

QTEST_GUILESS_MAIN(TestMountInfo)
#include "tst_mountinfo.moc"
