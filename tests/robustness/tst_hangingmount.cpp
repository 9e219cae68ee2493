#include "agentprocess.h"
#include "collect/mountedvolumes.h"
#include "collect/volumes.h"
#include "freeport.h"
#include "metricsscrape.h"
#include "samplereader.h"

#ifdef VISTREL_HAVE_FUSE3
#include "hangingfs.h"
#endif

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

constexpr int kIntervalMs = 100;

// Everything this test mounts stays in a mount namespace of its own (the
// agent it starts inherits it), so a hung mount can never block anything
// else on the machine, and it goes away with the last process in it.
// unshare() refuses a process with threads: call before Qt starts any.
QString enterPrivateMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("unshare(CLONE_NEWNS): %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("making mounts private: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return QString();
}

QString namespaceFailure;

#ifdef VISTREL_HAVE_FUSE3
// The mount table line of the mount at mountPoint, or empty.
QByteArray mountInfoLine(const QString& mountPoint)
{
    const QList<QByteArray> lines =
        readWholeFile(QStringLiteral("/proc/self/mountinfo")).split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && fields.at(4) == mountPoint.toUtf8())
            return line;
    }
    return QByteArray();
}

// Mounts made by one test, undone in reverse order by the destructor.
class Mounts
{
public:
    ~Mounts()
    {
        for (auto it = points.rbegin(); it != points.rend(); ++it)
            ::umount2(it->constData(), MNT_DETACH);
    }

    bool bind(const QString& source, const QString& target)
    {
        return add(source, target, nullptr, MS_BIND, nullptr);
    }
    // Onto a file that is there already, as a container is given its hosts file.
    bool bindFile(const QString& source, const QString& target)
    {
        return add(source, target, nullptr, MS_BIND, nullptr, false);
    }
    bool tmpfs(const QString& target)
    {
        return add(QStringLiteral("tmpfs"), target, "tmpfs", 0, "size=1m");
    }

private:
    bool add(const QString& source, const QString& target, const char* type, unsigned long flags,
             const char* data, bool directory = true)
    {
        if (directory && !QDir().mkpath(target))
            return false;
        const QByteArray path = QFile::encodeName(target);
        if (::mount(QFile::encodeName(source).constData(), path.constData(), type, flags, data) !=
            0)
            return false;
        points.push_back(path);
        return true;
    }

    std::vector<QByteArray> points;
};

// The listing as QStorageInfo gives it, asking every mounted file system.
QList<metrics::VolumeSample> listedByQStorageInfo()
{
    QList<metrics::VolumeSample> volumes;
    const QList<QStorageInfo> mounted = QStorageInfo::mountedVolumes();
    for (const QStorageInfo& storage : mounted) {
        if (auto listed = collect::listedVolume(collect::fromStorageInfo(storage)))
            volumes.append(*listed);
    }
    return volumes;
}

// That listing less what df leaves out: a mounted file, and a file system
// (its device as stat tells it) already listed under an earlier mount point.
QList<metrics::VolumeSample> listedByQStorageInfoOnce()
{
    QList<metrics::VolumeSample> volumes;
    QSet<dev_t> listed;
    for (const metrics::VolumeSample& volume : listedByQStorageInfo()) {
        struct stat status;
        if (::stat(QFile::encodeName(volume.mount).constData(), &status) != 0 ||
            !S_ISDIR(status.st_mode) || listed.contains(status.st_dev))
            continue;
        listed.insert(status.st_dev);
        volumes.append(volume);
    }
    return volumes;
}

QStringList rendered(const QList<metrics::VolumeSample>& volumes)
{
    QStringList lines;
    for (const metrics::VolumeSample& v : volumes)
        lines.append(QStringLiteral("%1|%2|%3|%4").arg(v.mount, v.device, v.fs).arg(v.totalBytes));
    return lines;
}
#endif

} // namespace

class TestHangingMount : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
#ifndef VISTREL_HAVE_FUSE3
        QSKIP("built without libfuse3 (packages fuse3 and libfuse3-dev)");
#endif
        if (!namespaceFailure.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no private mount namespace, so no mounts here: ") +
                             namespaceFailure));
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0)
            QSKIP(qPrintable(QStringLiteral("/dev/fuse cannot be opened: ") +
                             QString::fromLocal8Bit(std::strerror(errno))));
        ::close(fuse);
    }

#ifdef VISTREL_HAVE_FUSE3
    // A network file system whose server has gone away answers nothing: the
    // agent must not wait for it on any tick, since it never lists its type.
    void aHungNetworkMountDoesNotStallTheTick()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString mountPoint = dir.filePath(QStringLiteral("remote"));
        QVERIFY(QDir().mkpath(mountPoint));

        // Declared before the file system, so ended after it: a process that
        // waits on a FUSE request already taken by the server cannot even be
        // killed until the request is answered.
        AgentProcess agent;
        HangingFileSystem hung(mountPoint, QStringLiteral("sshfs"),
                               QStringLiteral("backup@127.0.0.1:/export"));
        if (!hung.isMounted())
            QSKIP(qPrintable(QStringLiteral("FUSE is not available: ") + hung.error()));
        const QByteArray line = mountInfoLine(mountPoint);
        QVERIFY2(line.contains(" - fuse.sshfs backup@127.0.0.1:/export "), line.constData());
        const int atMount = hung.requests();

        const quint16 port = freePort();
        QVERIFY(agent.startService(port, dir.filePath(QStringLiteral("agent.log")),
                                   {"-i", QString::number(kIntervalMs), "-n", "600"}));
        SampleReader reader(port);
        const bool ticking = reader.waitConnected(10000) && reader.waitForMore(20, 10000);
        QVERIFY2(ticking, qPrintable(QStringLiteral("the agent stalled: %1 samples, %2 requests "
                                                    "(%3 statfs) waiting on the hung mount")
                                         .arg(reader.samples().size())
                                         .arg(hung.requests() - atMount)
                                         .arg(hung.statfsRequests())));
        const QString fault = reader.firstFault(kIntervalMs);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // It never even asked.
        QCOMPARE(hung.requests() - atMount, 0);
    }

    // A scrape in node_exporter's names reads every mount's figures at once,
    // on the agent's one thread: it asks an answering FUSE file system, and
    // never the network one whose server is gone, so the answer comes.
    void aHungNetworkMountDoesNotStallTheScrape()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString remote = dir.filePath(QStringLiteral("remote"));
        const QString local = dir.filePath(QStringLiteral("local"));
        QVERIFY(QDir().mkpath(remote) && QDir().mkpath(local));

        AgentProcess agent;
        HangingFileSystem hung(remote, QStringLiteral("sshfs"),
                               QStringLiteral("backup@127.0.0.1:/export"));
        HangingFileSystem answering(local, QStringLiteral("vistreltest"), QStringLiteral("local:/"),
                                    true);
        if (!hung.isMounted() || !answering.isMounted())
            QSKIP(qPrintable(QStringLiteral("FUSE is not available: ") + hung.error() +
                             answering.error()));
        const int atMount = hung.requests();

        const quint16 port = freePort();
        QVERIFY(agent.startService(
            port, dir.filePath(QStringLiteral("agent.log")),
            {"-i", QString::number(kIntervalMs), "-n", "600", "--metrics-names", "node"}));
        const QByteArray answer = scrapeAnswer(port);
        QVERIFY2(answer.startsWith("HTTP/1.1 200"),
                 qPrintable(QStringLiteral("no answer to the scrape: %1 requests (%2 statfs) "
                                           "waiting on the hung mount")
                                .arg(hung.requests() - atMount)
                                .arg(hung.statfsRequests())));
        const QByteArray localSize = "node_filesystem_size_bytes{device=\"local:/\","
                                     "fstype=\"fuse.vistreltest\",mountpoint=\"" +
                                     QFile::encodeName(local) + "\"} 4096000\n";
        QVERIFY2(answer.contains(localSize), answer.constData());
        QVERIFY(!answer.contains(QFile::encodeName(remote) + '"'));
        QCOMPARE(hung.requests() - atMount, 0);
    }

    // The mount table read on its own lists what QStorageInfo lists, in its
    // order, with the same names, types, devices and sizes, each file system
    // once: for mounts with odd names, binds of a directory and of a file,
    // stacked and covered mounts and FUSE.
    void listingMatchesQStorageInfoOnce()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString source = dir.filePath(QStringLiteral("source"));
        QVERIFY(QDir().mkpath(source));
        const QString hostsSource = dir.filePath(QStringLiteral("hosts.source"));
        const QString hosts = dir.filePath(QStringLiteral("hosts"));
        for (const QString& file : {hostsSource, hosts}) {
            QFile created(file);
            QVERIFY(created.open(QIODevice::WriteOnly));
        }

        // File systems of their own, each answering, under odd names.
        const char* const oddNames[] = {"with space", "tab\there", "back\\slash", "new\nline"};
        std::vector<std::unique_ptr<HangingFileSystem>> odd;
        for (const char* name : oddNames) {
            const QString point = dir.filePath(QString::fromUtf8(name));
            QVERIFY(QDir().mkpath(point));
            odd.push_back(std::make_unique<HangingFileSystem>(
                point, QStringLiteral("vistreltest"),
                QStringLiteral("odd:/") + QString::fromUtf8(name), true));
            if (!odd.back()->isMounted())
                QSKIP(qPrintable(QStringLiteral("FUSE is not available: ") + odd.back()->error()));
        }
        // One mount point covered by a second file system.
        const QString cover = dir.filePath(QStringLiteral("cover"));
        QVERIFY(QDir().mkpath(cover));
        HangingFileSystem lower(cover, QStringLiteral("vistreltest"), QStringLiteral("lower:/"),
                                true);
        HangingFileSystem upper(cover, QStringLiteral("vistreltest"), QStringLiteral("upper:/"),
                                true);
        QVERIFY(lower.isMounted() && upper.isMounted());
        // A file system reached only through one of its files, mounted onto a
        // file, as a container's resolv.conf comes from the host's disk.
        const QString fileSystemOfTheFile = dir.filePath(QStringLiteral("fileowner"));
        QVERIFY(QDir().mkpath(fileSystemOfTheFile));
        HangingFileSystem fileOwner(fileSystemOfTheFile, QStringLiteral("vistreltest"),
                                    QStringLiteral("files:/"), true);
        QVERIFY(fileOwner.isMounted());
        const QString resolvConf = dir.filePath(QStringLiteral("resolv.conf"));
        {
            QFile created(resolvConf);
            QVERIFY(created.open(QIODevice::WriteOnly));
        }
        {
            Mounts mounts;
            for (const char* name : {"stacked", "stacked"})
                QVERIFY2(mounts.bind(source, dir.filePath(QString::fromUtf8(name))), name);
            QVERIFY(mounts.bindFile(hostsSource, hosts));
            QVERIFY(mounts.bindFile(fileSystemOfTheFile + QStringLiteral("/file"), resolvConf));
            QVERIFY(mounts.tmpfs(fileSystemOfTheFile));
            QVERIFY(mounts.tmpfs(dir.filePath(QStringLiteral("scratch"))));
            // A mount whose mount point a later mount covers.
            QVERIFY(mounts.tmpfs(dir.filePath(QStringLiteral("over"))));
            QVERIFY(mounts.bind(source, dir.filePath(QStringLiteral("over/inner"))));
            QVERIFY(mounts.tmpfs(dir.filePath(QStringLiteral("over"))));
            const QString fusePoint = dir.filePath(QStringLiteral("fuse"));
            QVERIFY(QDir().mkpath(fusePoint));
            HangingFileSystem answering(fusePoint, QStringLiteral("vistreltest"),
                                        QStringLiteral("somewhere:/with space"), true);
            if (!answering.isMounted())
                QSKIP(qPrintable(QStringLiteral("FUSE is not available: ") + answering.error()));

            // QStorageInfo gives a covered mount the figures of the one on top,
            // under its own name: compared apart.
            const QString coverPrefix = cover + u'|';
            const QString ownerPrefix = fileSystemOfTheFile + u'|';
            QStringList expected = rendered(listedByQStorageInfoOnce());
            expected.removeIf([&](const QString& line) {
                return line.startsWith(coverPrefix) || line.startsWith(ownerPrefix);
            });
            const QList<metrics::VolumeSample> listed = collect::listVolumes();
            QStringList actual = rendered(listed);
            QCOMPARE(actual.filter(coverPrefix),
                     QStringList{coverPrefix + QStringLiteral("upper:/|fuse.vistreltest|4096000")});
            actual.removeIf([&](const QString& line) { return line.startsWith(coverPrefix); });
            QCOMPARE(actual, expected);

            for (const char* name : oddNames) {
                const QString point = dir.filePath(QString::fromUtf8(name));
                QVERIFY2(actual.filter(point + u'|').size() == 1, name);
            }
            // Parts of the file system of the temporary directory, listed already.
            QCOMPARE(actual.filter(dir.filePath(QStringLiteral("stacked|"))).size(), 0);
            QCOMPARE(actual.filter(hosts + u'|').size(), 0);
            // Neither the mounted file nor its covered file system.
            QCOMPARE(actual.filter(resolvConf + u'|').size(), 0);
            QCOMPARE(actual.filter(ownerPrefix).size(), 0);
            QVERIFY(rendered(listedByQStorageInfo()).filter(resolvConf + u'|').size() == 1);
            QCOMPARE(actual.filter(dir.filePath(QStringLiteral("over"))).size(), 0);
            QCOMPARE(actual.filter(dir.filePath(QStringLiteral("scratch"))).size(), 0);
            QCOMPARE(
                actual.filter(fusePoint +
                              QStringLiteral("|somewhere:/with space|fuse.vistreltest|4096000")),
                QStringList{fusePoint +
                            QStringLiteral("|somewhere:/with space|fuse.vistreltest|4096000")});
            for (const metrics::VolumeSample& v : listed) {
                if (v.mount == fusePoint)
                    QCOMPARE(v.usedBytes, quint64(750 * 4096));
            }
        }
    }
#endif
};

int main(int argc, char** argv)
{
    namespaceFailure = enterPrivateMountNamespace();
    QCoreApplication application(argc, argv);
    TestHangingMount test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hangingmount.moc"
