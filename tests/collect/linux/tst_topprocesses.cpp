// The busiest processes of a recorded /proc, as the Linux collector lists them.

#include "collect/linux/topprocesses.h"
#include "recordedlinux.h"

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

} // namespace

class TestTopProcesses : public QObject
{
    Q_OBJECT

private slots:
    void firstByMemoryThenShares();
    void unwantedReadsNothingAndBeginsAnew();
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

QTEST_GUILESS_MAIN(TestTopProcesses)
#include "tst_topprocesses.moc"
