/*
 * Checks how a host is read through a directory that stands for its root: whether the directory is
 * usable, which OS and host name it gives, whose PID namespace its /proc shows, and whether it
 * carries a container's marks. Most tests build a small tree in a temporary directory, pass its
 * path to one function and compare the whole answer, so a reworded message fails here too. Table
 * rows each get a fresh tree, while osAndNameBelowARoot and pidNamespace add files to one tree
 * between calls, so the order of their steps matters.
 */
#include "collect/hostroot.h"
#include "collect/linux/hostmounts.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A root directory with the given files, by path below it.
class Root
{
public:
    // Makes the parent directories first, since QFile::open creates none. Opening truncates, so a
    // second call with the same path replaces the file. An empty text leaves an empty file and
    // still succeeds, as 0 == 0. The file closes on return, so the code under test sees it
    // complete.
    bool write(const QString& path, const QByteArray& text)
    {
        const QString target = dir.filePath(path);
        QFile file(target);
        return QDir().mkpath(QFileInfo(target).path()) && file.open(QIODevice::WriteOnly) &&
               file.write(text) == text.size();
    }
    QString path() const { return dir.path(); }

private:
    // Deletes the tree when the Root goes out of scope, so no path into it may be used after that.
    QTemporaryDir dir;
};

} // namespace

class TestHostRoot : public QObject
{
    Q_OBJECT

private slots:
    void problems_data()
    {
        QTest::addColumn<QString>("file");  // written below the root; empty: none
        QTest::addColumn<QString>("below"); // the path given, below the temporary root
        QTest::addColumn<QString>("problem");

        // Shared by two rows, because a /proc that is there but unfilled must get the same advice
        // as one that is absent.
        const QString noProc = "no /proc below it (mount the host's / with its submounts, as "
                               "-v /:/host:ro,rslave does)";
        QTest::newRow("a host's root") << "host/proc/stat"
                                       << "host" << QString();
        QTest::newRow("missing") << ""
                                 << "nowhere"
                                 << "no such directory";
        // The path given is the file itself, so it exists and only its kind is wrong.
        QTest::newRow("a file") << "host/proc/stat"
                                << "host/proc/stat"
                                << "not a directory";
        // The file .keep makes proc exist without anything a real procfs has, so a check for the
        // directory alone would wrongly accept this row.
        QTest::newRow("empty proc: mounted without submounts") << "host/proc/.keep"
                                                               << "host" << noProc;
        QTest::newRow("no proc at all") << "host/etc/hostname"
                                        << "host" << noProc;
    }

    void problems()
    {
        QFETCH(QString, file);
        QFETCH(QString, below);
        QFETCH(QString, problem);
        Root root;
        // With an empty name the target would be the root directory itself, which cannot be opened
        // for writing.
        if (!file.isEmpty())
            QVERIFY(root.write(file, "cpu  1 2 3 4\n"));
        // A null and an empty QString compare equal, so either one passes as "no problem".
        QCOMPARE(collect::hostRootProblem(root.path() + u'/' + below), problem);
    }

    void osRelease_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("name");

        QTest::newRow("debian") << QByteArray("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                              "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n")
                                << "Debian GNU/Linux 12 (bookworm)";
        // The order of the keys must not matter: NAME comes first here, yet PRETTY_NAME wins.
        // Single quotes are stripped like double ones.
        QTest::newRow("pretty name last")
            << QByteArray("NAME=Fedora\nPRETTY_NAME='Fedora 40'\n") << "Fedora 40";
        // Without PRETTY_NAME the answer is NAME and VERSION_ID joined by a space, quoted or not.
        QTest::newRow("no pretty name")
            << QByteArray("NAME=\"Alpine Linux\"\nVERSION_ID=3.20.0\n") << "Alpine Linux 3.20.0";
        // The file's text is PRETTY_NAME="A \"quoted\" \$name". An escaped quote must not end the
        // value, and the backslashes are dropped.
        QTest::newRow("escapes") << QByteArray("PRETTY_NAME=\"A \\\"quoted\\\" \\$name\"\n")
                                 << "A \"quoted\" $name";
        // An empty PRETTY_NAME counts as absent. There is no VERSION_ID either, so NAME stands
        // alone, with no space after it.
        QTest::newRow("empty pretty name") << QByteArray("PRETTY_NAME=\"\"\nNAME=Arch\n") << "Arch";
        // The key in the comment line must not be taken, and the blanks around key and value are
        // trimmed.
        QTest::newRow("comments and blanks")
            << QByteArray("# PRETTY_NAME=no\n\n  NAME = Gentoo \n") << "Gentoo";
        QTest::newRow("nothing") << QByteArray() << QString();
    }

    void osRelease()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, name);
        QCOMPARE(collect::osReleaseName(text), name);
    }

    // Each fallback is checked before the file that overrides it is written, so these steps cannot
    // be reordered.
    void osAndNameBelowARoot()
    {
        Root root;
        QVERIFY(root.write("usr/lib/os-release", "PRETTY_NAME=\"From usr/lib\"\n"));
        QCOMPARE(collect::osNameUnder(root.path()), "From usr/lib");
        // Both files exist from here on, and the one in etc wins.
        QVERIFY(root.write("etc/os-release", "PRETTY_NAME=\"From etc\"\n"));
        QCOMPARE(collect::osNameUnder(root.path()), "From etc");

        // The tree has neither etc/hostname nor proc/1/ns/uts yet, so the answer is this machine's
        // own name.
        QCOMPARE(collect::hostNameUnder(root.path()), QSysInfo::machineHostName());
        // Only the first line counts, trimmed: "  node-7 \nother\n" gives "node-7".
        QVERIFY(root.write("etc/hostname", "  node-7 \nother\n"));
        QCOMPARE(collect::hostNameUnder(root.path()), "node-7");
    }

    void hostNameInTheSameUtsNamespace()
    {
#ifndef Q_OS_LINUX
        QSKIP("namespaces are Linux's");
#else
        // Qt returns the target as an absolute path, with the link's directory put before the
        // "uts:[...]" text. That is why only the file name is used for the copy below.
        const QString own = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/uts"));
        if (own.isEmpty())
            QSKIP("no /proc/self/ns here");
        Root root;
        // A name unlike the machine's, so the result shows which source was used.
        QVERIFY(root.write("etc/hostname", "configured-name\n"));
        QVERIFY(QDir().mkpath(root.path() + "/proc/1/ns"));
        // The link as the kernel writes it: "uts:[4026531838]".
        const QByteArray target = QFile::encodeName(QFileInfo(own).fileName());
        QVERIFY(QFile::link(QString::fromUtf8(target), root.path() + "/proc/1/ns/uts"));
        // The same namespace as the host's PID 1: the name it has now, not the file's.
        QCOMPARE(collect::hostNameUnder(root.path()), QSysInfo::machineHostName());
#endif
    }

    void pidNamespace()
    {
#ifndef Q_OS_LINUX
        QSKIP("namespaces are Linux's");
#else
        // In a live procfs "self" is a symbolic link to the reader's PID. Without it there is
        // nothing to compare.
        if (!QFileInfo(QStringLiteral("/proc/self")).isSymLink())
            QSKIP("no live /proc here");
        // This process's own /proc.
        QCOMPARE(collect::sharesPidNamespace(QStringLiteral("/")), std::optional<bool>(true));
        QVERIFY(collect::pidNamespaceWarning(QStringLiteral("/")).isEmpty());

        // A /proc whose "self" is another number: another namespace's.
        Root root;
        QVERIFY(QDir().mkpath(root.path() + "/proc"));
        QVERIFY(QFile::link(QStringLiteral("4194303"), root.path() + "/proc/self"));
        QCOMPARE(collect::sharesPidNamespace(root.path()), std::optional<bool>(false));
        const QString intro = "Not in the host's PID namespace (run the container with "
                              "--pid=host, or hostPID: true in Kubernetes): ";
        QCOMPARE(collect::pidNamespaceWarning(root.path()),
                 intro + "the host's mounts and the host's network cannot be read through " +
                     root.path() +
                     "/proc; processes, CPU, memory, disks and uptime are read from it still");
        // With PID 1's mountinfo and net/dev readable below the root, the warning changes from
        // "cannot be read" to "still read". Both files must be there before the second comparison.
        QVERIFY(root.write("proc/1/mountinfo", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"));
        QVERIFY(root.write("proc/1/net/dev", "Inter-|\n face |\n lo: 0 0\n"));
        QCOMPARE(collect::pidNamespaceWarning(root.path()),
                 intro + "its processes, mounts, network and uptime are still read through " +
                     root.path() + "/proc, as long as that is the host's");

        // A recorded tree: nothing to tell by, nothing said.
        Root recorded;
        // Here "self" is a plain directory, so it gives no number: the answer is nullopt rather
        // than false, and the warning stays empty.
        QVERIFY(recorded.write("proc/self/comm", "vistrel\n"));
        QCOMPARE(collect::sharesPidNamespace(recorded.path()), std::nullopt);
        QVERIFY(collect::pidNamespaceWarning(recorded.path()).isEmpty());
#endif
    }

    void containerMarks_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("container");

        // The two marker files are empty, as their presence alone decides.
        QTest::newRow("podman") << "run/.containerenv" << QByteArray() << true;
        QTest::newRow("docker") << ".dockerenv" << QByteArray() << true;
        // The size is passed because the text holds NUL bytes, at which the constructor would
        // otherwise stop: 10 bytes for PATH and 25 for container make 35.
        QTest::newRow("nspawn's variable")
            << "proc/1/environ" << QByteArray("PATH=/bin\0container=systemd-nspawn\0", 35) << true;
        // A variable set to nothing is no mark, and the HOME entry after the NUL must not be read
        // as its value.
        QTest::newRow("an empty variable")
            << "proc/1/environ" << QByteArray("container=\0HOME=/\0", 18) << false;
        QTest::newRow("kubernetes' groups")
            << "proc/1/cgroup" << QByteArray("0::/kubepods/besteffort/pod1/abc\n") << true;
        QTest::newRow("docker's groups")
            << "proc/1/cgroup" << QByteArray("12:pids:/docker/0123abcd\n") << true;
        QTest::newRow("a host's groups")
            << "proc/1/cgroup" << QByteArray("0::/init.scope\n") << false;
        QTest::newRow("a host") << "proc/stat" << QByteArray("cpu 1\n") << false;
    }

    void containerMarks()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, text);
        QFETCH(bool, container);
        Root root;
        QVERIFY(root.write(file, text));
        QCOMPARE(collect::runsInContainer(root.path()), container);
    }

    // Trims the mount table to what lies below /host and renames it as the host sees it: /host
    // becomes / and /host/home becomes /home. /hostile shares the letters but not the path
    // component, so it is dropped, as are / and /etc/hosts. The slash ending "/host/" must make no
    // difference, and the table's order is kept.
    void mountsBelowARoot()
    {
        const QList<collect::MountEntry> own =
            collect::parseMountInfo("1 0 0:50 / / rw - overlay overlay rw\n"
                                    "2 1 8:1 / /host ro,rslave - ext4 /dev/sda1 rw\n"
                                    "3 2 8:2 / /host/home ro,rslave - ext4 /dev/sda2 rw\n"
                                    "4 1 8:3 / /hostile ro - ext4 /dev/sda3 rw\n"
                                    "5 2 0:22 / /host/proc ro - proc proc rw\n"
                                    "6 1 0:60 / /etc/hosts ro - ext4 /dev/sda1 rw\n");
        QStringList seen;
        for (const collect::MountEntry& entry : collect::mountsBelow(own, "/host/"))
            seen << entry.mountPoint + u' ' + QString::fromUtf8(entry.mountPath) + u' ' +
                        QString::fromUtf8(entry.source);
        QCOMPARE(seen, (QStringList{"/ / /dev/sda1", "/home /home /dev/sda2", "/proc /proc proc"}));
    }
};

QTEST_GUILESS_MAIN(TestHostRoot)
#include "tst_hostroot.moc"
