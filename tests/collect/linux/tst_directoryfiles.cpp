// The files of a pass over control groups and processes, read by name from
// their directories below a root: what is not a regular file, and every
// link, is left alone.

#include "collect/linux/linuxcollector.h"
#include "logcapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

bool write(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(text) == text.size();
}

QByteArray statLine(int pid, const char* name)
{
    return QByteArray::number(pid) + " (" + name +
           ") S 1 1 1 0 -1 4194560 120 0 0 0 50 20 0 0 20 0 1 0 900 104857600 " +
           QByteArray::number(1000 + pid) + " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0\n";
}

bool writeGroup(const QString& dir)
{
    return write(dir + "/cgroup.controllers", "cpu memory pids\n") &&
           write(dir + "/cpu.stat", "usage_usec 1000\nuser_usec 600\nsystem_usec 400\n") &&
           write(dir + "/pids.current", "3\n");
}

} // namespace

class TestDirectoryFiles : public QObject
{
    Q_OBJECT

private slots:
    void onlyRegularFilesAndNoLinks();
};

void TestDirectoryFiles::onlyRegularFilesAndNoLinks()
{
    QTemporaryDir top;
    QVERIFY(top.isValid());
    const QString root = top.filePath(QStringLiteral("root"));
    const QString outside = top.filePath(QStringLiteral("outside"));
    const QString proc = root + "/proc/";
    const QString groups = root + "/sys/fs/cgroup/";
    QVERIFY(write(root + "/proc/self/mountinfo",
                  "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 "
                  "cgroup2 rw\n"));
    QVERIFY(write(groups + "cgroup.controllers", "cpu memory pids\n"));

    // Processes: one plain; a FIFO for a stat; a stat that is a link; a
    // process directory that is a link out of the root.
    QVERIFY(write(proc + "100/stat", statLine(100, "plain")));
    QVERIFY(QDir().mkpath(proc + "200"));
    QCOMPARE(::mkfifo(QFile::encodeName(proc + "200/stat").constData(), 0644), 0);
    QVERIFY(QDir().mkpath(proc + "300"));
    QVERIFY(QFile::link(proc + "100/stat", proc + "300/stat"));
    QVERIFY(write(outside + "/400/stat", statLine(400, "outside")));
    QVERIFY(QFile::link(outside + "/400", proc + "400"));
    // Where this process may make one, a device for a stat (/dev/null's).
    QVERIFY(QDir().mkpath(proc + "500"));
    const bool device = ::mknod(QFile::encodeName(proc + "500/stat").constData(), S_IFCHR | 0644,
                                makedev(1, 3)) == 0;

    // Groups: one plain; one whose cpu.stat is a FIFO; one whose cpu.stat is
    // a link to the first's; one that is a link out of the root.
    QVERIFY(writeGroup(groups + "plain.service"));
    QVERIFY(writeGroup(groups + "fifo.service"));
    QVERIFY(QFile::remove(groups + "fifo.service/cpu.stat"));
    QCOMPARE(::mkfifo(QFile::encodeName(groups + "fifo.service/cpu.stat").constData(), 0644), 0);
    QVERIFY(writeGroup(groups + "linked.service"));
    QVERIFY(QFile::remove(groups + "linked.service/cpu.stat"));
    QVERIFY(QFile::link(groups + "plain.service/cpu.stat", groups + "linked.service/cpu.stat"));
    QVERIFY(writeGroup(outside + "/away.service"));
    QVERIFY(QFile::link(outside + "/away.service", groups + "away.service"));

    LogCapture log;
    double now = 10.0;
    collect::LinuxCollector collector(root, [&now] { return now; });
    collector.setUsageLists(3, 10);
    const metrics::Sample sample = collector.collect();

    QStringList processes;
    for (const metrics::ProcessSample& process : sample.topProcesses)
        processes << QStringLiteral("%1 %2").arg(process.pid).arg(process.name);
    QCOMPARE(processes, QStringList{QStringLiteral("100 plain")});
    QStringList names;
    for (const metrics::GroupSample& group : sample.groups)
        names << group.name;
    QCOMPARE(names, QStringList{QStringLiteral("plain.service")});

    const QStringList refused = log.messages().filter(QStringLiteral("Not reading"));
    QVERIFY2(refused.filter(QStringLiteral("proc/200/stat: a FIFO")).size() == 1,
             qPrintable(refused.join(u'\n')));
    QVERIFY2(refused.filter(QStringLiteral("fifo.service/cpu.stat: a FIFO")).size() == 1,
             qPrintable(refused.join(u'\n')));
    if (device)
        QVERIFY2(refused.filter(QStringLiteral("proc/500/stat: a device")).size() == 1,
                 qPrintable(refused.join(u'\n')));
    else
        qInfo("No device made here: its case is left out");
}

QTEST_GUILESS_MAIN(TestDirectoryFiles)
#include "tst_directoryfiles.moc"
