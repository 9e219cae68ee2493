/*
 * Checks how mountinfo text is parsed and which of its mounts are listed as volumes. Table rows
 * feed text to parseMountInfo(), and the helpers flatten the resulting structs into strings, so
 * that a whole table compares as one list. The volume rows go on to volumesOfMountTable() with a
 * probe that answers from the row and logs each question, which pins down the calls made as well
 * as the result. One Linux test uses the system's own probe on a real directory whose name is not
 * valid UTF-8.
 */
#include "collect/linux/mountinfo.h"
#include "collect/linux/mounttablevolumes.h"
#include "collect/volumes.h"

#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#include <unistd.h>
#endif

using collect::MountedVolume;
using collect::MountEntry;

namespace {

// One entry as "mount point|type|source", so that a table row reads as the result.
QStringList rendered(const QList<MountEntry>& entries)
{
    // The order of the entries is kept, so a row also checks that the parser returns lines in
    // table order.
    QStringList lines;
    for (const MountEntry& entry : entries)
        lines.append(entry.mountPoint + u'|' + QString::fromUtf8(entry.fsType) + u'|' +
                     QString::fromUtf8(entry.source));
    return lines;
}

// The fields that say which file system a mount shows, and which part of it.
QStringList renderedIdentity(const QList<MountEntry>& entries)
{
    // Super options come after a bar, so that an entry without them ends in "| " and an empty
    // field still shows in the comparison.
    QStringList lines;
    for (const MountEntry& entry : entries)
        lines.append(QString::fromUtf8(entry.id + ' ' + entry.parentId + ' ' + entry.deviceNumbers +
                                       ' ' + entry.root + " | " + entry.superOptions));
    return lines;
}

// A volume that is ready gets no suffix, so a row spells out "|not ready" just where that is
// expected. The sizes are left out, so the total set by the fake probe never reaches the
// comparison.
QStringList renderedVolumes(const QList<MountedVolume>& volumes)
{
    QStringList lines;
    for (const MountedVolume& volume : volumes)
        lines.append(volume.rootPath + u'|' + QString::fromUtf8(volume.device) + u'|' +
                     QString::fromUtf8(volume.fsType) + (volume.ready ? "" : "|not ready"));
    return lines;
}

// An entry for isSystemMount(), which the rows vary by mount point and type. The source is the
// same in all of them, and the ids, root and options keep their defaults.
MountEntry mountAt(const QString& mountPoint, const QByteArray& fsType)
{
    MountEntry entry;
    entry.mountPoint = mountPoint;
    entry.fsType = fsType;
    entry.source = "/dev/x";
    return entry;
}

// The filter handed to volumesOfMountTable(). It turns isExcludedMount() round, because the caller
// wants to know what to keep, and passes the type first and the path second.
bool notExcluded(const MountedVolume& volume)
{
    return !collect::isExcludedMount(volume.fsType, volume.rootPath);
}

// A Docker container with a named volume: the root is the overlay, and the
// resolv.conf, hostname and hosts files come from the host's disk, as does
// the volume.
const QByteArray kContainer =
    "1286 1201 0:312 / / rw,relatime master:590 - overlay overlay "
    "rw,lowerdir=/var/lib/docker/overlay2/l/A:/var/lib/docker/overlay2/l/B,upperdir=/var/lib/"
    "docker/overlay2/9c/diff,workdir=/var/lib/docker/overlay2/9c/work\n"
    "1287 1286 0:315 / /proc rw,nosuid,nodev,noexec,relatime - proc proc rw\n"
    "1288 1286 0:316 / /dev rw,nosuid - tmpfs tmpfs rw,size=65536k,mode=755\n"
    "1289 1288 0:317 / /dev/pts rw,nosuid,noexec,relatime - devpts devpts "
    "rw,gid=5,mode=620,ptmxmode=666\n"
    "1290 1286 0:318 / /sys ro,nosuid,nodev,noexec,relatime - sysfs sysfs ro\n"
    "1291 1290 0:30 / /sys/fs/cgroup ro,nosuid,nodev,noexec,relatime - cgroup2 cgroup rw\n"
    "1292 1288 0:314 / /dev/mqueue rw,nosuid,nodev,noexec,relatime - mqueue mqueue rw\n"
    "1293 1288 0:319 / /dev/shm rw,nosuid,nodev,noexec,relatime - tmpfs shm rw,size=65536k\n"
    "1294 1286 254:1 /var/lib/docker/volumes/pgdata/_data /var/lib/postgresql/data "
    "rw,relatime master:1 - ext4 /dev/vda1 rw,discard\n"
    "1295 1286 254:1 /var/lib/docker/containers/3f2a/resolv.conf /etc/resolv.conf rw,relatime "
    "- ext4 /dev/vda1 rw,discard\n"
    "1296 1286 254:1 /var/lib/docker/containers/3f2a/hostname /etc/hostname rw,relatime - ext4 "
    "/dev/vda1 rw,discard\n"
    "1297 1286 254:1 /var/lib/docker/containers/3f2a/hosts /etc/hosts rw,relatime - ext4 "
    "/dev/vda1 rw,discard\n";

// The mount points at which the fake probe answers "this is a file". They must match the mount
// points in kContainer letter for letter, as the probe looks them up by string.
const QStringList kContainerFiles{"/etc/resolv.conf", "/etc/hostname", "/etc/hosts"};

} // namespace

// QtTest runs the private slots as tests; a slot whose name ends in _data fills the rows for the
// slot of the same name, which then runs once a row.
class TestMountInfo : public QObject
{
    Q_OBJECT

private slots:
    void parseMountInfo_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("entries");

        // The byte 0xff cannot be decoded as UTF-8, so the mount point shows it as the four
        // characters \xff. A real backslash before "xff", written \134 in the table, comes out
        // doubled, which keeps the two names apart. The sources stay bytes; the \xfe turns into
        // the same replacement character on both sides when the strings are made.
        QTest::newRow("mount point that is not UTF-8, with a newline")
            << QByteArray("40 28 8:17 / /mnt/a\xff\\012b rw - ext4 /dev/sd\xfe rw\n"
                          "41 28 8:18 / /mnt/\\134xff rw - ext4 /dev/sdc rw\n")
            << QStringList{"/mnt/a\\xff\nb|ext4|/dev/sd\xfe", "/mnt/\\\\xff|ext4|/dev/sdc"};
        QTest::newRow("root") << QByteArray(
                                     "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n")
                              << QStringList{"/|ext4|/dev/vda"};
        // Between the mount options and the lone dash there may be none, one or several optional
        // fields, here two, so type and source have to be found from the dash and not by a fixed
        // position.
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
        // The octal escapes 011, 012 and 134 become tab, newline and backslash. This backslash
        // stays single, since "\d" cannot be mistaken for an escaped byte such as \xff.
        QTest::newRow("tab, newline and backslash")
            << QByteArray("71 28 8:18 / /a\\011b\\012c\\134d rw - ext4 /dev/sdb2 rw\n")
            << QStringList{"/a\tb\nc\\d|ext4|/dev/sdb2"};
        QTest::newRow("escape in the source")
            << QByteArray("72 28 0:60 / /mnt/share rw - cifs //server/my\\040share rw\n")
            << QStringList{"/mnt/share|cifs|//server/my share"};
        QTest::newRow("UTF-8 mount point")
            << QByteArray("73 28 8:19 / /media/M\xc3\xbcll rw - ext4 /dev/sdb3 rw\n")
            << QStringList{QStringLiteral("/media/Müll|ext4|/dev/sdb3")};
        // None of these is an escape: x is no digit, 8 is not octal, and \04 has two digits before
        // the field ends. The text has to pass through unchanged, with its backslashes single.
        QTest::newRow("backslash without three octal digits stays")
            << QByteArray("74 28 8:20 / /odd\\x\\08\\04 rw - ext4 /dev/sdb4 rw\n")
            << QStringList{"/odd\\x\\08\\04|ext4|/dev/sdb4"};
        // Two blanks in a row enclose an empty source. Dropping empty parts when splitting would
        // move "rw" into its place.
        QTest::newRow("empty source")
            << QByteArray("75 28 0:61 / /mnt/t rw - tmpfs  rw\n") << QStringList{"/mnt/t|tmpfs|"};
        // The dash in fifth place is the mount point. The search for the separator must start
        // after the six fixed fields, or the type would be read as "rw".
        QTest::newRow("a dash as the mount point is not the separator")
            << QByteArray("76 28 8:21 / - rw - ext4 /dev/sdb5 rw\n")
            << QStringList{"-|ext4|/dev/sdb5"};
        // The blank line yields no entry, the order is that of the text and not of the ids, and
        // the last line counts although no newline ends it.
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
        // A type without a source is too little for an entry, whereas a line lacking just the
        // super options is kept, as the last row of mountIdentity_data() shows.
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

    void isSystemMount_data()
    {
        QTest::addColumn<QString>("mountPoint");
        QTest::addColumn<QByteArray>("fsType");
        QTest::addColumn<bool>("system");
        QTest::newRow("/dev") << "/dev" << QByteArray("devtmpfs") << true;
        QTest::newRow("under /dev") << "/dev/shm/x" << QByteArray("ext4") << true;
        // A system directory matches as a whole path component: "/dev" covers "/dev/shm/x" but not
        // "/devices". The rows for /system and /var/runner check the same for the other prefixes.
        QTest::newRow("/devices") << "/devices" << QByteArray("ext4") << false;
        QTest::newRow("under /proc")
            << "/proc/sys/fs/binfmt_misc" << QByteArray("binfmt_misc") << true;
        QTest::newRow("under /sys") << "/sys/fs/cgroup" << QByteArray("tmpfs") << true;
        QTest::newRow("/system") << "/system" << QByteArray("ext4") << false;
        QTest::newRow("under /var/run") << "/var/run/user/0" << QByteArray("tmpfs") << true;
        QTest::newRow("/var/runner") << "/var/runner" << QByteArray("ext4") << false;
        QTest::newRow("/var/lock") << "/var/lock" << QByteArray("tmpfs") << true;
        // /run itself is not a system mount, even as a tmpfs, although /var/run and /var/lock are.
        QTest::newRow("/run") << "/run" << QByteArray("tmpfs") << false;
        QTest::newRow("root") << "/" << QByteArray("ext4") << false;
        // With the type rootfs the mount point no longer matters, as the next row shows with /mnt.
        // The type is compared whole, so "rootfs2" does not match.
        QTest::newRow("rootfs") << "/" << QByteArray("rootfs") << true;
        QTest::newRow("rootfs elsewhere") << "/mnt" << QByteArray("rootfs") << true;
        QTest::newRow("rootfs2") << "/" << QByteArray("rootfs2") << false;
    }

    void isSystemMount()
    {
        QFETCH(QString, mountPoint);
        QFETCH(QByteArray, fsType);
        QFETCH(bool, system);
        QCOMPARE(collect::isSystemMount(mountAt(mountPoint, fsType)), system);
    }

    void mountIdentity_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("identities");
        // The fields read as id, parent id, device numbers and root, then the super options. A
        // root of "/" means that the mount shows the whole file system.
        QTest::newRow("whole file system")
            << QByteArray("28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n")
            << QStringList{"28 1 254:0 / | rw,discard"};
        QTest::newRow("a mounted file")
            << QByteArray("1297 1286 254:1 /var/lib/docker/containers/3f2a/hosts /etc/hosts "
                          "rw,relatime - ext4 /dev/vda1 rw\n")
            << QStringList{"1297 1286 254:1 /var/lib/docker/containers/3f2a/hosts | rw"};
        // Here the root equals the subvol option, which marks a mounted subvolume. A bind of a
        // directory inside it would have a longer root and the same option.
        QTest::newRow("btrfs subvolume")
            << QByteArray("45 28 0:33 /@home /home rw,relatime shared:2 - btrfs /dev/nvme0n1p2 "
                          "rw,ssd,subvolid=257,subvol=/@home\n")
            << QStringList{"45 28 0:33 /@home | rw,ssd,subvolid=257,subvol=/@home"};
        // The root is unescaped like the mount point, so that it can be compared with a path.
        QTest::newRow("escaped root")
            << QByteArray("61 28 8:1 /my\\040dir /mnt rw - ext4 /dev/sda1 rw\n")
            << QStringList{"61 28 8:1 /my dir | rw"};
        QTest::newRow("no super options")
            << QByteArray("62 28 8:2 / /x rw - ext4 /dev/sda2\n") << QStringList{"62 28 8:2 / | "};
    }

    void mountIdentity()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, identities);
        QCOMPARE(renderedIdentity(collect::parseMountInfo(text)), identities);
    }

    void volumesOfMountTable_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("files");
        // Besides the volumes, a row gives the mount points the probe is asked about, in order:
        // first for their space, then whether they are a file.
        QTest::addColumn<QStringList>("volumes");
        QTest::addColumn<QStringList>("askedForSpace");
        QTest::addColumn<QStringList>("askedIfFile");

        // The volume and the three files share device 254:1. The volume comes first and takes the
        // file system, so the files drop out as repeats before the probe is asked about them; the
        // one question goes to the volume, whose root is not "/".
        QTest::newRow("container: its volume, not its hosts files")
            << kContainer << kContainerFiles
            << QStringList{"/var/lib/postgresql/data|/dev/vda1|ext4"}
            << QStringList{"/var/lib/postgresql/data"} << QStringList{"/var/lib/postgresql/data"};
        // Moved below /dev, the volume becomes a system mount and no longer takes device 254:1.
        // Now the three files are candidates, so each is asked about, found to be a file and
        // dropped without a question for its space. The copy is needed because replace() changes
        // the array it is called on.
        QTest::newRow("container without a volume lists no mounted file")
            << QByteArray(kContainer).replace("/var/lib/postgresql/data", "/dev/shm/data")
            << kContainerFiles << QStringList{} << QStringList{} << kContainerFiles;
        // One entry for a file system is enough: 61 repeats 254:0, while 62 and 63 repeat 8:17.
        // Both listed mounts have the root "/", which cannot be a single file, so that question is
        // not asked.
        QTest::newRow("subtree binds and a second mount of one file system")
            << QByteArray("28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                          "60 28 8:17 / /srv rw - xfs /dev/sdb1 rw\n"
                          "61 28 254:0 /home/ann/data /mnt/data rw - ext4 /dev/vda rw\n"
                          "62 28 8:17 /exports /mnt/exports rw - xfs /dev/sdb1 rw\n"
                          "63 28 8:17 / /backup rw - xfs /dev/sdb1 rw\n")
            << QStringList{} << QStringList{"/|/dev/vda|ext4", "/srv|/dev/sdb1|xfs"}
            << QStringList{"/", "/srv"} << QStringList{};
        // The first mount in the table wins, even if it shows just a part: /mnt/exports takes 8:17
        // and /srv, the whole of it, is dropped.
        QTest::newRow("a bind listed first keeps its file system")
            << QByteArray("28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                          "60 28 8:17 /exports /mnt/exports rw - xfs /dev/sdb1 rw\n"
                          "61 28 8:17 / /srv rw - xfs /dev/sdb1 rw\n")
            << QStringList{} << QStringList{"/|/dev/vda|ext4", "/mnt/exports|/dev/sdb1|xfs"}
            << QStringList{"/", "/mnt/exports"} << QStringList{"/mnt/exports"};
        // Device numbers alone would merge the subvolumes, as all are 0:33. They count as separate
        // where root and subvol option agree. Mount 48 has the root /@home/ann/shared but
        // subvol=/@home, so it is a part of the volume already listed at /home.
        QTest::newRow("btrfs subvolumes stay, a bind inside one does not")
            << QByteArray("28 1 0:33 /@ / rw,relatime - btrfs /dev/nvme0n1p2 "
                          "rw,ssd,space_cache=v2,subvolid=256,subvol=/@\n"
                          "45 28 0:33 /@home /home rw,relatime - btrfs /dev/nvme0n1p2 "
                          "rw,ssd,space_cache=v2,subvolid=257,subvol=/@home\n"
                          "46 28 0:33 /@snapshots /.snapshots rw - btrfs /dev/nvme0n1p2 "
                          "rw,subvolid=258,subvol=/@snapshots\n"
                          "47 28 259:1 / /boot/efi rw - vfat /dev/nvme0n1p1 rw\n"
                          "48 28 0:33 /@home/ann/shared /srv/shared rw - btrfs /dev/nvme0n1p2 "
                          "rw,subvolid=257,subvol=/@home\n")
            << QStringList{}
            << QStringList{"/|/dev/nvme0n1p2|btrfs", "/home|/dev/nvme0n1p2|btrfs",
                           "/.snapshots|/dev/nvme0n1p2|btrfs", "/boot/efi|/dev/nvme0n1p1|vfat"}
            << QStringList{"/", "/home", "/.snapshots", "/boot/efi"}
            << QStringList{"/", "/home", "/.snapshots"};
        // With no subvol option the root has to tell subvolumes apart: /@ and /@home are two, and
        // /home2 repeats /@home.
        QTest::newRow("btrfs subvolumes without the options, told by their root")
            << QByteArray("28 1 0:33 /@ / rw - btrfs /dev/sda2 rw,ssd\n"
                          "45 28 0:33 /@home /home rw - btrfs /dev/sda2 rw,ssd\n"
                          "46 28 0:33 /@home /home2 rw - btrfs /dev/sda2 rw,ssd\n")
            << QStringList{} << QStringList{"/|/dev/sda2|btrfs", "/home|/dev/sda2|btrfs"}
            << QStringList{"/", "/home"} << QStringList{"/", "/home"};
        // Mount 71 has 70 as its parent and the same mount point, so it hides 70 and also 73,
        // which hangs below 70. Hidden mounts must not take their file systems, or 8:33 and 8:65
        // would be missing at /mnt/other and /mnt/cam.
        QTest::newRow("covered mount is left out, its file system free for a later mount point")
            << QByteArray("28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                          "70 28 8:33 / /mnt/media rw - ext4 /dev/sdc1 rw\n"
                          "73 70 8:65 / /mnt/media/cam rw - exfat /dev/sde1 rw\n"
                          "71 70 8:49 / /mnt/media rw - vfat /dev/sdd1 rw\n"
                          "74 28 8:33 / /mnt/other rw - ext4 /dev/sdc1 rw\n"
                          "75 28 8:65 / /mnt/cam rw - exfat /dev/sde1 rw\n")
            << QStringList{}
            << QStringList{"/|/dev/vda|ext4", "/mnt/media|/dev/sdd1|vfat",
                           "/mnt/other|/dev/sdc1|ext4", "/mnt/cam|/dev/sde1|exfat"}
            << QStringList{"/", "/mnt/media", "/mnt/other", "/mnt/cam"} << QStringList{};
        // Covering is a chain: 81 hides 80 and 82 hides 81. /data/sub stays because its parent is
        // 82, the top one.
        QTest::newRow("three stacked on one mount point: the top one")
            << QByteArray("28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                          "80 28 8:1 / /data rw - ext4 /dev/sda1 rw\n"
                          "81 80 8:2 / /data rw - xfs /dev/sda2 rw\n"
                          "82 81 8:3 / /data rw - ext4 /dev/sda3 rw\n"
                          "83 82 8:4 / /data/sub rw - ext4 /dev/sda4 rw\n")
            << QStringList{}
            << QStringList{"/|/dev/vda|ext4", "/data|/dev/sda3|ext4", "/data/sub|/dev/sda4|ext4"}
            << QStringList{"/", "/data", "/data/sub"} << QStringList{};
        // Both mounts are 8:33. If the covered mount 80 took the file system before being dropped,
        // 81 would count as a repeat and /data would vanish from the list.
        QTest::newRow("covered by a bind of a part of itself")
            << QByteArray("28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                          "80 28 8:33 / /data rw - ext4 /dev/sdc1 rw\n"
                          "81 80 8:33 /sub /data rw - ext4 /dev/sdc1 rw\n")
            << QStringList{} << QStringList{"/|/dev/vda|ext4", "/data|/dev/sdc1|ext4"}
            << QStringList{"/", "/data"} << QStringList{"/data"};
        // Mount 21 names itself as parent and so shares its parent's mount point. It must not be
        // taken for a mount that covers itself, which would hide the root and all below it.
        QTest::newRow("the root mount, its own parent")
            << QByteArray("21 21 254:0 / / rw - ext4 /dev/vda rw\n"
                          "22 21 8:1 / /srv rw - ext4 /dev/sda1 rw\n")
            << QStringList{} << QStringList{"/|/dev/vda|ext4", "/srv|/dev/sda1|ext4"}
            << QStringList{"/", "/srv"} << QStringList{};
        // Mounts 5 and 6 are each other's parent, so a walk up the parents has to end without ever
        // reaching a root.
        QTest::newRow("a loop of parents lists both")
            << QByteArray("5 6 8:1 / /a rw - ext4 /dev/sda1 rw\n"
                          "6 5 8:2 / /b rw - ext4 /dev/sda2 rw\n")
            << QStringList{} << QStringList{"/a|/dev/sda1|ext4", "/b|/dev/sda2|ext4"}
            << QStringList{"/a", "/b"} << QStringList{};
        // The fake probe gives no answer for /gone. That volume is still listed, as not ready, but
        // does not take 8:17, so /srv is asked and listed too.
        QTest::newRow("a file system not ready leaves it to the next mount point")
            << QByteArray("28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                          "60 28 8:17 / /gone rw - xfs /dev/sdb1 rw\n"
                          "61 28 8:17 / /srv rw - xfs /dev/sdb1 rw\n")
            << QStringList{}
            << QStringList{"/|/dev/vda|ext4", "/gone|/dev/sdb1|xfs|not ready", "/srv|/dev/sdb1|xfs"}
            << QStringList{"/", "/gone", "/srv"} << QStringList{};
        // Mounts 22 and 24 stand before their parent 28, so parents have to be looked up in the
        // whole table. Everything but the root is a system mount and is dropped without a question
        // to the probe.
        QTest::newRow("this machine: stacked system mounts")
            << QByteArray("22 28 0:21 / /proc rw,relatime - proc proc rw\n"
                          "24 28 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw\n"
                          "26 24 0:24 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
                          "27 24 0:25 / /dev/pts rw,relatime - devpts devpts rw\n"
                          "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
                          "30 27 0:27 / /dev/pts rw,relatime - devpts devpts rw\n"
                          "31 26 0:28 / /dev/shm rw,relatime - tmpfs tmpfs rw\n")
            << QStringList{} << QStringList{"/|/dev/vda|ext4"} << QStringList{"/"} << QStringList{};
    }

    // The file system is asked at the mount point's own bytes, and the volume
    // is listed under its escaped name.
    void systemIsAskedByTheBytes()
    {
#ifndef Q_OS_LINUX
        QSKIP("the mount table and its calls are Linux's");
#else
        // Its destructor removes the directory, also when a failed check leaves the test early.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The name holds a byte that is not UTF-8 and a real newline, so it is built as bytes:
        // decoding it to a QString would lose the 0xff.
        const QByteArray path = QFile::encodeName(dir.path()) + "/a\xff\nb";
        QVERIFY(::mkdir(path.constData(), 0755) == 0);
        // Not a mount, but statvfs() answers for the file system it is on.
        QByteArray escaped = path;
        // In the table a newline ends the entry, so it has to be written as \012; the parser turns
        // it back. The byte 0xff goes in as it is.
        escaped.replace("\n", "\\012");
        // The system's probe does its work inside this call, so the directory may go right after
        // it. It is removed before the checks because a failing QCOMPARE or QVERIFY returns from
        // the test at once.
        const QList<MountedVolume> volumes = collect::volumesOfMountTable(
            collect::parseMountInfo("50 1 8:1 / " + escaped + " rw - ext4 /dev/x\xff rw\n"),
            notExcluded, collect::systemMountProbe());
        ::rmdir(path.constData());
        QCOMPARE(volumes.size(), 1);
        QVERIFY(volumes[0].ready);
        QVERIFY(volumes[0].bytesTotal > 0);
        // The 0xff shows as the text \xff, while the newline is a real one again.
        QCOMPARE(volumes[0].rootPath, dir.path() + QStringLiteral("/a\\xff\nb"));
        // The result is optional and must be checked before it is dereferenced below.
        const std::optional<metrics::VolumeSample> listed = collect::listedVolume(volumes[0]);
        QVERIFY(listed);
        QCOMPARE(listed->mount, dir.path() + QStringLiteral("/a\\xff\nb"));
        // The device is kept as bytes in the volume and gets the \xff form in the sample.
        QCOMPARE(listed->device, "/dev/x\\xff");
#endif
    }

    void volumesOfMountTable()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, files);
        QFETCH(QStringList, volumes);
        QFETCH(QStringList, askedForSpace);
        QFETCH(QStringList, askedIfFile);

        QStringList spaceAsked, fileAsked;
        // Both lambdas hold the lists by reference and write down the mount point before they
        // answer, so a question is logged whatever its answer. The third member of the probe stays
        // empty.
        const collect::MountProbe probe{[&](const MountedVolume& volume) {
                                            fileAsked.append(volume.rootPath);
                                            return files.contains(volume.rootPath);
                                        },
                                        [&](MountedVolume& volume) {
                                            spaceAsked.append(volume.rootPath);
                                            // Returning without touching the volume plays a file
                                            // system that does not answer.
                                            if (volume.rootPath == QLatin1String("/gone"))
                                                return;
                                            volume.valid = volume.ready = true;
                                            volume.bytesTotal = 1000;
                                        },
                                        {}};
        const QList<MountedVolume> listed =
            collect::volumesOfMountTable(collect::parseMountInfo(text), notExcluded, probe);
        QCOMPARE(renderedVolumes(listed), volumes);
        // Comparing the logs as lists also catches a question asked twice or in another order.
        QCOMPARE(spaceAsked, askedForSpace);
        QCOMPARE(fileAsked, askedIfFile);
    }
};

// Runs the slots without a GUI application, so no display is needed. The .moc file is included
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMountInfo)
#include "tst_mountinfo.moc"
