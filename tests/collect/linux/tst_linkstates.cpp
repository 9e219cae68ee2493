#include "collect/linux/linkstates.h"
#include "collect/linux/linuxcollector.h"
#include "metrics/procparsers.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using collect::LinkStates;

namespace {

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList names(const metrics::Sample& sample)
{
    QStringList list;
    for (const metrics::NetSample& net : sample.network)
        list << net.name;
    return list;
}

} // namespace

// The links of this machine from one rtnetlink dump: the same links, and
// the same ones down, as /proc/net/dev and the sysfs operstate files say.
class TestLinkStates : public QObject
{
    Q_OBJECT

private slots:
    void sameAsTheFiles();
    void collectorListsTheSameInterfaces();
};

void TestLinkStates::sameAsTheFiles()
{
    LinkStates links;
    if (!links.available())
        QSKIP("this system refuses an rtnetlink socket; the collector reads the files");
    for (int round = 0; round < 3; ++round) { // one socket, dump after dump
        const std::optional<QHash<QString, bool>> states = links.read();
        QVERIFY(states);
        QVERIFY(states->contains(QStringLiteral("lo")));
        for (const metrics::proc::NetDevCounters& counters :
             metrics::proc::parseNetDev(readText(QStringLiteral("/proc/net/dev"))))
            QVERIFY2(states->contains(counters.name), qPrintable(counters.name));
        for (const QString& name : QDir(QStringLiteral("/sys/class/net"))
                                       .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            const QString operstate =
                readText(QStringLiteral("/sys/class/net/%1/operstate").arg(name)).trimmed();
            if (operstate.isEmpty() || !states->contains(name))
                continue; // another network namespace's sysfs, or gone meanwhile
            QCOMPARE(states->value(name), operstate == u"down");
        }
    }
}

void TestLinkStates::collectorListsTheSameInterfaces()
{
    // "/" is the live system, which has the dump for when it has more links
    // than held files; "//" is the same files as a tree would be.
    double now = 0.0;
    collect::LinuxCollector live(QStringLiteral("/"), [&now] { return now; });
    collect::LinuxCollector files(QStringLiteral("//"), [&now] { return now; });
    live.collect();
    files.collect();
    now = 1.0;
    QCOMPARE(names(live.collect()), names(files.collect()));
}

QTEST_GUILESS_MAIN(TestLinkStates)
#include "tst_linkstates.moc"
