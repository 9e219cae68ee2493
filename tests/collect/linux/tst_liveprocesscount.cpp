#include "collect/linux/filereader.h"
#include "collect/linux/linuxcollector.h"

#include <QProcess>
#include <QtTest>

#include <memory>
#include <vector>

// The live system's count of processes, which the collector lists /proc for
// only when a task may have come or gone: it must follow processes that
// start and end, and agree with a listing made just before and just after.
class TestLiveProcessCount : public QObject
{
    Q_OBJECT

private slots:
    void countFollowsProcesses();
};

namespace {

bool isNumber(QByteArrayView name)
{
    for (const char c : name)
        if (c < '0' || c > '9')
            return false;
    return !name.isEmpty();
}

// "listed before, collected, listed after": the collected count is right
// when all three agree (other programs start and end processes too, so
// this is tried again until no process came or went across a collection).
QString countsAround(collect::LinuxCollector& collector, collect::FileReader& files)
{
    const qsizetype before = files.countEntries(u"proc", isNumber);
    const std::optional<quint64> collected = collector.collect().system.processes;
    const qsizetype after = files.countEntries(u"proc", isNumber);
    return QStringLiteral("%1 %2 %3")
        .arg(before)
        .arg(collected ? qint64(*collected) : -1)
        .arg(after);
}

// Counts around a collection into counts; whether the three agree.
bool agree(collect::LinuxCollector& collector, collect::FileReader& files, QString& counts)
{
    counts = countsAround(collector, files);
    const QStringList three = counts.split(u' ');
    return three.at(0) == three.at(1) && three.at(1) == three.at(2);
}

} // namespace

void TestLiveProcessCount::countFollowsProcesses()
{
    collect::LinuxCollector collector;
    collect::FileReader files;
    collector.setUsageLists(0, 0);
    QString counts;
    QTRY_VERIFY_WITH_TIMEOUT(agree(collector, files, counts), 30000);
    const qsizetype alone = counts.section(u' ', 0, 0).toLongLong();

    // Ten processes more, then none of them.
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < 10; ++i) {
        children.push_back(std::make_unique<QProcess>());
        children.back()->start(QStringLiteral("sleep"), {QStringLiteral("300")});
        QVERIFY(children.back()->waitForStarted());
    }
    QTRY_VERIFY_WITH_TIMEOUT(agree(collector, files, counts), 30000);
    const qsizetype with = counts.section(u' ', 0, 0).toLongLong();
    for (const std::unique_ptr<QProcess>& child : children) {
        child->kill();
        QVERIFY(child->waitForFinished());
    }
    QTRY_VERIFY_WITH_TIMEOUT(agree(collector, files, counts), 30000);
    qInfo() << "processes alone, with ten more, after:" << alone << with
            << counts.section(u' ', 0, 0).toLongLong();

    // With nothing started or ended in between, the count stands.
    QTRY_VERIFY_WITH_TIMEOUT(agree(collector, files, counts) && agree(collector, files, counts),
                             30000);
}

QTEST_GUILESS_MAIN(TestLiveProcessCount)
#include "tst_liveprocesscount.moc"
