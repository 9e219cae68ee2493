// The busiest processes of a recorded /proc, as the Linux collector lists them.

#include "collect/linux/topprocesses.h"
#include "processinfo.h"
#include "recordedlinux.h"

#include <QProcess>
#include <QtTest>

#include <unistd.h>

using collect::FileReader;
using collect::SlowReads;
using collect::TopProcesses;

namespace {

constexpr int kCpus = 2;

double ticksPerSecond()
{
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return ticks > 0 ? double(ticks) : 100.0;
}

// A stat line as the kernel writes it, up to a few fields past the resident pages.
QByteArray statLine(int pid, const char* name, quint64 userTicks, quint64 systemTicks,
                    quint64 startTicks, quint64 residentPages)
{
    return QStringLiteral("%1 (%2) S 1 %1 %1 0 -1 4194560 120 0 0 0 %3 %4 0 0 20 0 1 0 %5 "
                          "104857600 %6 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0\n")
        .arg(pid)
        .arg(QLatin1String(name))
        .arg(userTicks)
        .arg(systemTicks)
        .arg(startTicks)
        .arg(residentPages)
        .toLatin1();
}

// Each process as "pid name user cpu%", busiest first.
QString listed(const metrics::Sample& sample)
{
    QStringList list;
    for (const metrics::ProcessSample& p : sample.topProcesses)
        list << QStringLiteral("%1 %2 %3 %4")
                    .arg(p.pid)
                    .arg(p.name, p.user,
                         p.cpuPct ? QString::number(*p.cpuPct, 'f', 2) : QStringLiteral("-"));
    return list.join(u'|');
}

// This process's descriptors open on a file whose path ends so.
int openOn(const QString& pathEnd)
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System)) {
        if (fd.symLinkTarget().endsWith(pathEnd))
            ++count;
    }
    return count;
}

} // namespace

class TestTopProcesses : public QObject
{
    Q_OBJECT

private slots:
    void firstByMemoryThenShares();
    void unwantedReadsNothingAndBeginsAnew();
    void heldStatFilesFollowTheirProcesses();
    void heldStatFilesWithinTheirShare_data();
    void heldStatFilesWithinTheirShare();
    void liveStatFilesGivenBackWhenTheProcessEnds();
    void tasksWithoutMemoryReadOnceTheyRan();
};

void TestTopProcesses::firstByMemoryThenShares()
{
    RecordedLinux machine;
    const quint64 second = quint64(ticksPerSecond());
    QVERIFY(machine.write(
        "etc/passwd",
        QStringLiteral("ana:x:%1:100::/home/ana:/bin/sh\n").arg(::getuid()).toLatin1()));
    QVERIFY(machine.write("proc/100/stat", statLine(100, "busy", 10, 0, 500, 10)));
    QVERIFY(machine.write("proc/200/stat", statLine(200, "big (one)", 0, 0, 600, 90000)));
    QVERIFY(machine.write("proc/300/stat", statLine(300, "mid", 0, 0, 700, 5000)));
    QVERIFY(machine.write("proc/400/stat", statLine(400, "idle", 0, 0, 800, 20)));
    // Listed, but gone before its stat was read.
    QVERIFY(QDir().mkpath(machine.root() + QStringLiteral("/proc/500")));

    FileReader files(machine.root());
    TopProcesses top(files);
    top.setMost(2);
    metrics::Sample first;
    top.collect(first, 10.0, kCpus);
    // No shares yet: the biggest by memory.
    QCOMPARE(listed(first), u"200 big (one) ana -|300 mid ana -"_qs);

    // busy used a whole CPU for the second since, idle a tenth of one.
    QVERIFY(machine.write("proc/100/stat", statLine(100, "busy", 10 + second, 0, 500, 10)));
    QVERIFY(machine.write("proc/400/stat", statLine(400, "idle", 0, second / 10, 800, 20)));
    metrics::Sample next;
    top.collect(next, 11.0, kCpus);
    QCOMPARE(listed(next), u"100 busy ana 50.00|200 big (one) ana 0.00"_qs);

    // pid 100 given to a newer, bigger process: no share until seen twice.
    QVERIFY(machine.write("proc/100/stat", statLine(100, "newer", 3 * second, 0, 900, 200000)));
    metrics::Sample reused;
    top.collect(reused, 11.0 + SlowReads::kEverySec, kCpus);
    QCOMPARE(listed(reused), u"200 big (one) ana 0.00|100 newer ana -"_qs);
}

// While nobody is shown the list, no stat is read; wanted again, the first
// shares cover the time between the next two samples, not the time unwanted.
void TestTopProcesses::unwantedReadsNothingAndBeginsAnew()
{
    RecordedLinux machine;
    const quint64 second = quint64(ticksPerSecond());
    QVERIFY(machine.write("proc/100/stat", statLine(100, "busy", 0, 0, 500, 10)));
    QVERIFY(machine.write("proc/200/stat", statLine(200, "quiet", 0, 0, 600, 10)));
    FileReader files(machine.root());
    TopProcesses top(files);
    top.setMost(1);
    metrics::Sample first;
    top.collect(first, 10.0, kCpus);
    QCOMPARE(listed(first), u"100 busy 0 -"_qs);

    top.setWanted(false);
    // quiet works for a minute nobody watches, and a stat that would fail
    // the read if it were read.
    QVERIFY(machine.write("proc/200/stat", statLine(200, "quiet", 60 * second, 0, 600, 10)));
    QVERIFY(machine.write("proc/300/stat", "garbage"));
    metrics::Sample unwanted;
    top.collect(unwanted, 20.0, kCpus);
    top.collect(unwanted, 70.0, kCpus);
    QVERIFY(unwanted.topProcesses.isEmpty());

    top.setWanted(true);
    metrics::Sample again;
    top.collect(again, 71.0, kCpus);
    QCOMPARE(listed(again), u"100 busy 0 -"_qs);
    // Then busy uses a whole CPU for a second: it, not quiet, is busiest.
    QVERIFY(machine.write("proc/100/stat", statLine(100, "busy", second, 0, 500, 10)));
    metrics::Sample next;
    top.collect(next, 72.0, kCpus);
    QCOMPARE(listed(next), u"100 busy 0 50.00"_qs);
}

// A held stat file is read again pass after pass; a process that ended
// gives its file back, and one whose pid came back as another process is
// read from its new file, not the one held.
void TestTopProcesses::heldStatFilesFollowTheirProcesses()
{
    RecordedLinux machine;
    const quint64 second = quint64(ticksPerSecond());
    QVERIFY(machine.write("proc/100/stat", statLine(100, "busy", 0, 0, 500, 10)));
    QVERIFY(machine.write("proc/200/stat", statLine(200, "ends", 0, 0, 600, 20)));
    QVERIFY(machine.write("proc/300/stat", statLine(300, "stays", 0, 0, 700, 30)));
    FileReader files(machine.root());
    TopProcesses top(files);
    top.setMost(3);
    QCOMPARE(top.limitHeldFiles(16), 16);
    metrics::Sample first;
    QCOMPARE(top.collect(first, 10.0, kCpus), std::optional<qsizetype>(3));
    QCOMPARE(top.heldFiles(), 3);
    QCOMPARE(openOn(QStringLiteral("/stat")), 3);

    // Between the passes, busy used half a CPU and stays one CPU, written
    // in place into the files held; ends ended; pid 100 was then given to
    // another process, in a directory of its own.
    QVERIFY(machine.write("proc/300/stat", statLine(300, "stays", second, 0, 700, 30)));
    QVERIFY(machine.write("proc/100/stat", statLine(100, "busy", second / 2, 0, 500, 10)));
    metrics::Sample second1;
    QCOMPARE(top.collect(second1, 11.0, kCpus), std::optional<qsizetype>(3));
    QCOMPARE(listed(second1), u"300 stays 0 50.00|100 busy 0 25.00|200 ends 0 0.00"_qs);

    QVERIFY(machine.remove("proc/200"));
    QVERIFY(machine.remove("proc/100"));
    QVERIFY(machine.write("proc/100/stat", statLine(100, "newer", 0, 0, 900, 40)));
    metrics::Sample third;
    QCOMPARE(top.collect(third, 11.0 + SlowReads::kEverySec, kCpus), std::optional<qsizetype>(2));
    QCOMPARE(listed(third), u"300 stays 0 0.00|100 newer 0 -"_qs);
    QCOMPARE(top.heldFiles(), 2);
    QCOMPARE(openOn(QStringLiteral("/stat")), 2);

    // Unwanted, the list holds no file; wanted again, it opens them anew.
    top.setWanted(false);
    QCOMPARE(top.heldFiles(), 0);
    QCOMPARE(openOn(QStringLiteral("/stat")), 0);
    top.setWanted(true);
    metrics::Sample again;
    top.collect(again, 30.0, kCpus);
    QCOMPARE(listed(again), u"100 newer 0 -|300 stays 0 -"_qs);
    QCOMPARE(top.heldFiles(), 2);
}

void TestTopProcesses::heldStatFilesWithinTheirShare_data()
{
    QTest::addColumn<int>("share");
    QTest::addColumn<int>("shrunk");
    QTest::addColumn<int>("held");
    QTest::addColumn<int>("heldShrunk");
    QTest::newRow("none") << 0 << 0 << 0 << 0;
    QTest::newRow("fewer than the processes, then fewer still") << 3 << 1 << 3 << 1;
    QTest::newRow("room for all, then room for some") << 64 << 4 << 5 << 4;
    QTest::newRow("room for all, then none") << 64 << 0 << 5 << 0;
}

// The list holds no more stat files than its share, and gives back those
// beyond it when the share shrinks; what it lists stays the same.
void TestTopProcesses::heldStatFilesWithinTheirShare()
{
    QFETCH(int, share);
    QFETCH(int, shrunk);
    QFETCH(int, held);
    QFETCH(int, heldShrunk);
    RecordedLinux machine;
    const quint64 second = quint64(ticksPerSecond());
    for (int pid = 100; pid <= 500; pid += 100)
        QVERIFY(machine.write(QStringLiteral("proc/%1/stat").arg(pid),
                              statLine(pid, "worker", 0, 0, 500, quint64(pid))));
    FileReader files(machine.root());
    TopProcesses top(files);
    top.setMost(2);
    QCOMPARE(top.limitHeldFiles(share), share);
    metrics::Sample first;
    top.collect(first, 10.0, kCpus);
    QCOMPARE(listed(first), u"500 worker 0 -|400 worker 0 -"_qs);
    QCOMPARE(top.heldFiles(), held);
    QCOMPARE(openOn(QStringLiteral("/stat")), held);

    QCOMPARE(top.limitHeldFiles(shrunk), shrunk);
    QCOMPARE(top.heldFiles(), heldShrunk);
    QCOMPARE(openOn(QStringLiteral("/stat")), heldShrunk);
    // The first pid now works a whole CPU, the last half of one.
    QVERIFY(machine.write("proc/100/stat", statLine(100, "worker", second, 0, 500, 100)));
    QVERIFY(machine.write("proc/500/stat", statLine(500, "worker", second / 2, 0, 500, 500)));
    metrics::Sample next;
    top.collect(next, 11.0, kCpus);
    QCOMPARE(listed(next), u"100 worker 0 50.00|500 worker 0 25.00"_qs);
    QCOMPARE(top.heldFiles(), heldShrunk);
    QCOMPARE(openOn(QStringLiteral("/stat")), heldShrunk);
}

// On the kernel's /proc: a child's stat file is held from pass to pass,
// and given back once the child has ended.
void TestTopProcesses::liveStatFilesGivenBackWhenTheProcessEnds()
{
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    QVERIFY(child.waitForStarted());
    const QString childStat = QStringLiteral("/proc/%1/stat").arg(child.processId());

    FileReader files(QStringLiteral("/"));
    TopProcesses top(files);
    top.setMost(1);
    top.limitHeldFiles(4096);
    metrics::Sample first;
    const std::optional<qsizetype> listedFirst = top.collect(first, 10.0, kCpus);
    QVERIFY(listedFirst && *listedFirst > 1);
    QCOMPARE(openOn(childStat), 1);
    QVERIFY(top.heldFiles() > 1);
    // Kernel threads are looked at through their schedstat files too.
    QCOMPARE(top.heldFiles(),
             openOn(QStringLiteral("/stat")) + openOn(QStringLiteral("/schedstat")));

    child.kill();
    QVERIFY(child.waitForFinished());
    metrics::Sample next;
    QVERIFY(top.collect(next, 11.0, kCpus));
    QCOMPARE(openOn(childStat), 0);
    QCOMPARE(top.heldFiles(),
             openOn(QStringLiteral("/stat")) + openOn(QStringLiteral("/schedstat")));
}

// A task without memory (a kernel thread) whose run time stood still is
// not read again: its line is the one last read. One that ran, one with
// memory, and one whose kernel keeps no run times are read every pass.
void TestTopProcesses::tasksWithoutMemoryReadOnceTheyRan()
{
    RecordedLinux machine;
    const quint64 second = quint64(ticksPerSecond());
    // A stat line of a task without memory: no virtual size, no pages.
    const auto kernelThread = [](int pid, const char* name, quint64 userTicks) {
        return statLine(pid, name, userTicks, 0, 3, 0).replace(" 104857600 0 ", " 0 0 ");
    };
    QVERIFY(machine.write("proc/20/stat", kernelThread(20, "kworker/0:1", 0)));
    QVERIFY(machine.write("proc/20/schedstat", "1000 0 5\n"));
    QVERIFY(machine.write("proc/30/stat", kernelThread(30, "untimed", 0)));
    QVERIFY(machine.write("proc/30/schedstat", "0 0 0\n"));
    QVERIFY(machine.write("proc/40/stat", statLine(40, "user", 0, 0, 500, 10)));
    QVERIFY(machine.write("proc/40/schedstat", "1000 0 5\n"));
    FileReader files(machine.root());
    TopProcesses top(files);
    top.setMost(3);
    top.limitHeldFiles(64);
    double now = 10.0;
    const auto pass = [&] {
        metrics::Sample sample;
        top.collect(sample, now, kCpus);
        now += SlowReads::kEverySec;
        return listed(sample);
    };
    QCOMPARE(pass(), u"40 user 0 -|20 kworker/0:1 0 -|30 untimed 0 -"_qs);
    // A stat file each; once a task without memory has lasted a pass, its
    // schedstat file too.
    QCOMPARE(top.heldFiles(), 3);
    QCOMPARE(pass(), u"20 kworker/0:1 0 0.00|40 user 0 0.00|30 untimed 0 0.00"_qs);
    QCOMPARE(top.heldFiles(), 5);
    // The third pass reads every line again, after the run times.
    QCOMPARE(pass(), u"20 kworker/0:1 0 0.00|40 user 0 0.00|30 untimed 0 0.00"_qs);

    // Lines that would not be read if they were: only the kernel thread's
    // run time stood still.
    for (const char* pid : {"20", "30", "40"})
        QVERIFY(machine.write(QStringLiteral("proc/%1/stat").arg(QLatin1String(pid)), "garbage"));
    QCOMPARE(pass(), u"20 kworker/0:1 0 0.00"_qs);

    // It ran for a second: its line is read again.
    QVERIFY(machine.write("proc/20/stat", kernelThread(20, "kworker/0:1-events", second)));
    QVERIFY(machine.write("proc/20/schedstat", "1000001000 0 9\n"));
    const double elapsed = SlowReads::kEverySec;
    QCOMPARE(pass(),
             QStringLiteral("20 kworker/0:1-events 0 %1").arg(100.0 / elapsed / kCpus, 0, 'f', 2));
    QCOMPARE(pass(), u"20 kworker/0:1-events 0 0.00"_qs);

    // Its pid came back as another task, in a directory of its own, whose
    // run time reads as the one before: the files held are let go.
    QVERIFY(machine.remove("proc/20"));
    QVERIFY(machine.write("proc/20/stat",
                          kernelThread(20, "another", 0).replace(" 3 0 0 ", " 900 0 0 ")));
    QVERIFY(machine.write("proc/20/schedstat", "1000001000 0 9\n"));
    QCOMPARE(pass(), u"20 another 0 -"_qs);
}

QTEST_GUILESS_MAIN(TestTopProcesses)
#include "tst_topprocesses.moc"
