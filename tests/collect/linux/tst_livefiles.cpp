#include "collect/linux/filereader.h"
#include "collect/linux/heldfiles.h"
#include "collect/linux/mountinfo.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The file reader on this machine's own /proc, which hands out a file longer
// than a page a part per read: every file must still read whole.
class TestLiveFiles : public QObject
{
    Q_OBJECT

private slots:
    void longProcFilesReadWhole_data();
    void longProcFilesReadWhole();
    void heldSysfsAttributeReadsItsCurrentValue();
    void heldGroupFileOfAGroupMadeAgain();
};

void TestLiveFiles::longProcFilesReadWhole_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("line");
    // Files whose count of these lines does not change between two reads.
    QTest::newRow("cpuinfo") << "proc/cpuinfo" << QByteArray("processor");
    QTest::newRow("stat") << "proc/stat" << QByteArray("cpu");
    QTest::newRow("self/status") << "proc/self/status" << QByteArray("Name:");
}

void TestLiveFiles::longProcFilesReadWhole()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, line);
    QFile file(u'/' + path);
    if (!file.open(QIODevice::ReadOnly))
        QSKIP("no such file here");
    const QByteArray whole = file.readAll();
    const auto count = [&line](QByteArrayView text) {
        qsizetype lines = 0;
        for (qsizetype at = 0; at < text.size();) {
            qsizetype end = text.indexOf('\n', at);
            if (end < 0)
                end = text.size();
            if (text.sliced(at, end - at).startsWith(line))
                ++lines;
            at = end + 1;
        }
        return lines;
    };
    QVERIFY(count(whole) > 0);

    collect::FileReader files;
    QString text;
    files.read(path, text);
    QCOMPARE(count(text.toUtf8()), count(whole));
    QCOMPARE(count(files.readBytes(path)), count(whole));
    QVERIFY(whole.endsWith('\n'));
    QVERIFY(files.readBytes(path).endsWith('\n'));
}

// A sysfs attribute held open and read again from its start hands out its
// value as it is now: loopback's packet count after packets were sent.
void TestLiveFiles::heldSysfsAttributeReadsItsCurrentValue()
{
    collect::FileReader files;
    collect::HeldFiles held(files, u"sys/class/net", 4);
    const auto packets = [&held] {
        bool ok = false;
        const qulonglong count =
            held.readBytes(0, u"lo/statistics/tx_packets").trimmed().toULongLong(&ok);
        return ok ? count : 0;
    };
    const qulonglong before = packets();
    if (before == 0 && held.held() == 0)
        QSKIP("no loopback statistics here");
    QCOMPARE(held.held(), 1);

    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    QVERIFY(sender >= 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(9); // discard; whether anyone listens does not matter
    int sent = 0;
    for (int i = 0; i < 5; ++i)
        sent += ::sendto(sender, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 1;
    ::close(sender);
    QCOMPARE(sent, 5);

    QVERIFY2(packets() >= before + 5, qPrintable(QString::number(packets())));
    QCOMPARE(held.held(), 1);
}

// A control group's file held open, its group removed and made again under
// its name: the held file fails its read (no name is looked at for a kernel
// file), and the file of the new group is read.
void TestLiveFiles::heldGroupFileOfAGroupMadeAgain()
{
    QString hierarchy;
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (table.open(QIODevice::ReadOnly)) {
        for (const collect::MountEntry& mount : collect::parseMountInfo(table.readAll())) {
            if (mount.fsType == "cgroup2") {
                hierarchy = QFile::decodeName(mount.mountPath);
                break;
            }
        }
    }
    const QString name = QStringLiteral("vistrel-held-%1").arg(::getpid());
    const QString group = hierarchy + u'/' + name;
    if (hierarchy.isEmpty() || !QDir().mkdir(group))
        QSKIP("no control group of its own can be made here (cgroup2, as root)");
    const auto limitDepth = [&group](const QByteArray& depth) {
        QFile file(group + QStringLiteral("/cgroup.max.depth"));
        return file.open(QIODevice::WriteOnly) && file.write(depth) == depth.size();
    };
    const bool limited = limitDepth("2");
    {
        collect::FileReader files;
        collect::HeldFiles held(files, QDir("/").relativeFilePath(hierarchy), 4);
        const QString path = name + QStringLiteral("/cgroup.max.depth");
        const QByteArray first = held.readBytes(0, path).toByteArray();
        const int heldFirst = int(held.held());
        const bool remade = QDir().rmdir(group) && QDir().mkdir(group);
        const QByteArray second = held.readBytes(0, path).toByteArray();
        QDir().rmdir(group);
        QVERIFY(limited && remade);
        QCOMPARE(heldFirst, 1);
        QCOMPARE(first, QByteArray("2\n"));
        QCOMPARE(second, QByteArray("max\n"));
        QCOMPARE(held.held(), 1);
    }
}

QTEST_GUILESS_MAIN(TestLiveFiles)
#include "tst_livefiles.moc"
