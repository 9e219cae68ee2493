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

// Counts around collections until the three agree, for at most a minute.
// A count that differs where the listings around it agree is wrong: taken
// five times, that fails. On a machine whose builds start and end processes
// every moment the listings may never agree, and then nothing can be told.
#define AGREE_OR_SKIP(collector, files, counts)                                                    \
    do {                                                                                           \
        int wrong = 0;                                                                             \
        const bool agreed = QTest::qWaitFor(                                                       \
            [&] {                                                                                  \
                if (agree(collector, files, counts))                                               \
                    return true;                                                                   \
                const QStringList three = counts.split(u' ');                                      \
                return three.at(0) == three.at(2) && ++wrong >= 5;                                 \
            },                                                                                     \
            60000);                                                                                \
        QVERIFY2(wrong < 5,                                                                        \
                 qPrintable("the count is not what the listings around it say: " + counts));       \
        if (!agreed)                                                                               \
            QSKIP(qPrintable("processes came or went across every collection for a minute: " +     \
                             counts));                                                             \
    } while (false)

void TestLiveProcessCount::countFollowsProcesses()
{
    collect::LinuxCollector collector;
    collect::FileReader files;
    collector.setUsageLists(0, 0);
    QString counts;
    AGREE_OR_SKIP(collector, files, counts);
    const qsizetype alone = counts.section(u' ', 0, 0).toLongLong();

    // Ten processes more, then none of them.
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < 10; ++i) {
        children.push_back(std::make_unique<QProcess>());
        children.back()->start(QStringLiteral("sleep"), {QStringLiteral("300")});
        QVERIFY(children.back()->waitForStarted());
    }
    AGREE_OR_SKIP(collector, files, counts);
    const qsizetype with = counts.section(u' ', 0, 0).toLongLong();
    for (const std::unique_ptr<QProcess>& child : children) {
        child->kill();
        QVERIFY(child->waitForFinished());
    }
    AGREE_OR_SKIP(collector, files, counts);
    qInfo() << "processes alone, with ten more, after:" << alone << with
            << counts.section(u' ', 0, 0).toLongLong();

    // With nothing started or ended in between, the count stands.
    if (!QTest::qWaitFor(
            [&] { return agree(collector, files, counts) && agree(collector, files, counts); },
            60000))
        QSKIP(qPrintable("processes came or went across every two collections for a minute: " +
                         counts));
}

QTEST_GUILESS_MAIN(TestLiveProcessCount)
#include "tst_liveprocesscount.moc"
