// The agent watching a host through a root that is not what a host's / is:
// FIFOs, devices and huge files where the kernel's files should be, and
// links that lead out of the tree. It keeps sampling, stays small, says once
// what it does not read, and reads nothing outside the tree.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "agentprocess.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <memory>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

// A recorded container's /proc with a host's name, in a directory of its own
// (by that name in a temporary one, when given).
class FakeRoot
{
public:
    explicit FakeRoot(const QString& name = QString()) : name(name) {}

    bool make()
    {
        const QString from = QStringLiteral(VISTREL_TEST_DATA "/linux/container/1");
        QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString source = it.next();
            const QString target = path(QDir(from).relativeFilePath(source));
            if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(source, target))
                return false;
        }
        return write(QStringLiteral("etc/hostname"), "fake-host\n");
    }

    bool write(const QString& below, const QByteArray& text)
    {
        QFile file(path(below));
        return QDir().mkpath(QFileInfo(file).path()) && file.open(QIODevice::WriteOnly) &&
               file.write(text) == text.size();
    }

    // Puts something of this kind at below in place of what is there.
    bool plant(const QString& below, const QString& kind)
    {
        const QString target = path(below);
        QFile::remove(target);
        if (!QDir().mkpath(QFileInfo(target).path()))
            return false;
        if (kind == u"fifo")
            return ::mkfifo(QFile::encodeName(target).constData(), 0644) == 0;
        if (kind == u"zero") {
            // As on a host whose /dev is mounted below its root: the link
            // leads to the tree's own zero device, or out to the agent's.
            const QString zero = path(QStringLiteral("dev/zero"));
            if (!QFileInfo::exists(zero) &&
                (!QDir().mkpath(path(QStringLiteral("dev"))) ||
                 ::mknod(QFile::encodeName(zero).constData(), S_IFCHR | 0666, makedev(1, 5)) != 0))
                return false;
            return QFile::link(QStringLiteral("/dev/zero"), target);
        }
        if (kind == u"huge") {
            // Sparse: 256 MiB that take no room on the disk.
            QFile file(target);
            return file.open(QIODevice::WriteOnly) && file.resize(qint64(256) << 20);
        }
        return false;
    }

    QString path(const QString& below = QString()) const
    {
        const QString top = name.isEmpty() ? dir.path() : dir.path() + u'/' + name;
        return below.isEmpty() ? top : top + u'/' + below;
    }

private:
    QTemporaryDir dir;
    QString name;
};

QString why(const QString& kind)
{
    if (kind == u"fifo")
        return QStringLiteral("a FIFO");
    if (kind == u"zero")
        return QStringLiteral("a device");
    return QStringLiteral("larger than 16 MiB");
}

// In the agent's process before it starts: openat2() fails as on a kernel
// before 5.6, or under a container runtime's filter that does not know it.
void withoutOpenat2()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{sizeof filter / sizeof filter[0], filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        ::_exit(125);
}

// A writer waiting at a FIFO: its open() returns only once someone opens
// the FIFO to read, so it tells whether anyone ever did.
class FifoWriter
{
public:
    explicit FifoWriter(const QString& path) : path(QFile::encodeName(path))
    {
        waiting = std::thread([this] {
            const int fd = ::open(this->path.constData(), O_WRONLY | O_CLOEXEC);
            readerCame = fd >= 0;
            if (fd >= 0)
                ::close(fd);
        });
    }
    ~FifoWriter()
    {
        // Lets it go, if nobody did.
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        waiting.join();
        if (fd >= 0)
            ::close(fd);
    }
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

    bool opened() const { return readerCame; }

private:
    QByteArray path;
    std::atomic<bool> readerCame{false};
    std::thread waiting;
};

qsizetype samplesIn(const QByteArray& out)
{
    return out.count("\"type\":\"sample\"");
}

} // namespace

class TestHostileRoot : public QObject
{
    Q_OBJECT

private slots:
    void keepsSampling_data()
    {
        QTest::addColumn<QString>("below");
        QTest::addColumn<QString>("kind");

        for (const QString& kind :
             {QStringLiteral("fifo"), QStringLiteral("zero"), QStringLiteral("huge")}) {
            for (const QString& below :
                 {QStringLiteral("proc/meminfo"), QStringLiteral("proc/1/mountinfo"),
                  QStringLiteral("proc/net/dev"), QStringLiteral("etc/hostname")})
                QTest::addRow("%s at %s", qPrintable(kind), qPrintable(below)) << below << kind;
        }
        QTest::newRow("fifo at proc/1/net/dev") << "proc/1/net/dev"
                                                << "fifo";
        // Held open from one sample to the next where it is a file.
        QTest::newRow("fifo at a link's operstate") << "sys/class/net/eth0/operstate"
                                                    << "fifo";
    }

    void keepsSampling()
    {
        QFETCH(QString, below);
        QFETCH(QString, kind);
        FakeRoot root;
        QVERIFY(root.make());
        if (kind == u"zero" && ::geteuid() != 0)
            QSKIP("a device node needs root");
        QVERIFY(root.plant(below, kind));
        std::unique_ptr<FifoWriter> writer;
        if (kind == u"fifo")
            writer = std::make_unique<FifoWriter>(root.path(below));

        AgentProcess agent;
        agent.keepStandardOutput();
        QVERIFY(agent.start(
            {"--console", "--json", "--no-ws", "-i", "100", "--host-root", root.path()}));
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += agent.standardOutput(), samplesIn(out) >= 5 || !agent.isRunning()), 30000);
        if (!agent.isRunning())
            QFAIL(agent.standardError().constData());
        if (!kSanitizedAgent)
            QCOMPARE_LT(agent.residentBytes(), qint64(64) << 20);
        // Looked at, never opened.
        if (writer)
            QVERIFY(!writer->opened());
        // Read on every sample, said once.
        const QByteArray err = agent.stop();
        const QByteArray line =
            "Not reading " + QFile::encodeName(root.path(below)) + ": " + why(kind).toUtf8() + '\n';
        QVERIFY2(err.count(line) == 1, err.constData());
    }

    void refusesARootWithoutItsStat_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("zero") << "zero";
        QTest::newRow("huge") << "huge";
    }

    void refusesARootWithoutItsStat()
    {
        QFETCH(QString, kind);
        FakeRoot root;
        QVERIFY(root.make());
        if (kind == u"zero" && ::geteuid() != 0)
            QSKIP("a device node needs root");
        QVERIFY(root.plant(QStringLiteral("proc/stat"), kind));
        const AgentRun run =
            runAgent({"--console", "--json", "--no-ws", "-n", "1", "--host-root", root.path()});
        QVERIFY(run.finished);
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains("Not reading " + QFile::encodeName(root.path("proc/stat")) +
                                  ": " + why(kind).toUtf8()),
                 run.err.constData());
        QVERIFY2(run.err.contains("no /proc below it"), run.err.constData());
    }

    void aRootWithANewlineStartsNoLine()
    {
        FakeRoot root(QStringLiteral("host\nWARNING: forged"));
        QVERIFY(root.make());
        QVERIFY(root.plant(QStringLiteral("proc/meminfo"), QStringLiteral("fifo")));
        const AgentRun run = runAgent(
            {"--console", "--json", "--no-ws", "-n", "2", "-i", "100", "--host-root", root.path()});
        QVERIFY(run.finished);
        QCOMPARE(run.status, 0);
        QVERIFY2(run.err.contains("host\\x0aWARNING: forged/proc/meminfo: a FIFO"),
                 run.err.constData());
        for (const QByteArray& line : run.err.split('\n'))
            QVERIFY2(!line.startsWith("WARNING: forged"), run.err.constData());
    }

    void readsNothingOutsideTheTree_data()
    {
        QTest::addColumn<bool>("openat2");
        QTest::newRow("resolved in the root") << true;
        QTest::newRow("without openat2: followed, then refused") << false;
    }

    void readsNothingOutsideTheTree()
    {
        QFETCH(bool, openat2);
        // A file only the tree's links name, and the tree's host name a link to it.
        QTemporaryDir outside;
        QFile secret(outside.filePath(QStringLiteral("hostname")));
        QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("secret-name\n") > 0);
        secret.close();
        FakeRoot root;
        QVERIFY(root.make());
        QVERIFY(QFile::remove(root.path(QStringLiteral("etc/hostname"))));
        QVERIFY(QFile::link(secret.fileName(), root.path(QStringLiteral("etc/hostname"))));
        // And a link up and out, to the same file by "..".
        QString up = QStringLiteral("../..");
        for (int i = 0; i < 32; ++i)
            up += QStringLiteral("/..");
        QVERIFY(QFile::link(up + secret.fileName(), root.path(QStringLiteral("etc/os-release"))));
        // The host's mount table with mount points that lead out: by "..",
        // as a btrfs subvolume's may be written, and by a link; beside one
        // straight below the root, which is measured there.
        QVERIFY(QDir().mkpath(root.path(QStringLiteral("home"))));
        QVERIFY(QFile::link(outside.path(), root.path(QStringLiteral("linked"))));
        QVERIFY(root.write(QStringLiteral("proc/1/mountinfo"),
                           "20 1 0:40 /@home /home rw - btrfs /dev/sda2 rw,subvol=/@home\n"
                           "21 1 0:41 /@up /.. rw - btrfs /dev/sda2 rw,subvol=/@up\n"
                           "22 20 0:42 /@deep /home/../.. rw - btrfs /dev/sda2 rw\n"
                           "23 1 0:43 /@linked /linked rw - btrfs /dev/sda2 rw\n"));

        AgentProcess agent;
        agent.keepStandardOutput();
        if (!openat2)
            agent.setChildSetup(withoutOpenat2);
        QVERIFY(agent.start({"--console", "--json", "--no-ws", "-n", "1", "-i", "100",
                             "--host-root", root.path()}));
        QVERIFY(agent.waitForExit(30000));
        QCOMPARE(agent.exitCode(), 0);
        const QByteArray out = agent.standardOutput();
        const QByteArray err = agent.standardError();
        QVERIFY2(!out.contains("secret-name"), out.constData());
        const QJsonObject hello = QJsonDocument::fromJson(out.split('\n').first()).object();
        QCOMPARE(hello.value("type").toString(), "hello");
        QCOMPARE(hello.value("host").toString(), QSysInfo::machineHostName());
        const QJsonObject sample = QJsonDocument::fromJson(out.split('\n').at(1)).object();
        QStringList mounts;
        for (const QJsonValue& volume : sample.value("disks").toObject().value("volumes").toArray())
            mounts << volume.toObject().value("mount").toString();
        QCOMPARE(mounts, QStringList{"/home"});
        // Only a file opened as its links lead is known to lead out.
        if (!openat2) {
            for (const char* below : {"etc/hostname", "etc/os-release"}) {
                const QByteArray line = "Not reading " + QFile::encodeName(root.path(below)) +
                                        ": it leads out of the root\n";
                QVERIFY2(err.count(line) == 1, err.constData());
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestHostileRoot)
#include "tst_hostileroot.moc"
