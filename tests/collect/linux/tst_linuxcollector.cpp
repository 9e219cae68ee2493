#include "collect/linux/linuxcollector.h"
#include "collect/linux/pciids.h"
#include "collect/volumes.h"
#include "logcapture.h"
#include "processinfo.h"
#include "recordedlinux.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
// major() and minor(): glibc has them here, macOS in <sys/types.h>.
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>
#endif
#include <sys/types.h>
#include <unistd.h>
#endif

using collect::LinuxCollector;
using metrics::CpuMode;
using metrics::CpuModeSeconds;
using metrics::DiskSample;
using metrics::GpuSample;
using metrics::HostInfo;
using metrics::NetSample;
using metrics::Sample;

namespace {

using Machine = RecordedLinux;

// Readings written out as text, so a failing check shows every field and a
// swapped pair of fields shows at once. "-" is a reading with no value.
template <typename T> QString text(const std::optional<T>& value)
{
    return value ? QString::number(*value, 'g', 12) : QStringLiteral("-");
}

QStringList pcts(const Sample& sample)
{
    QStringList list;
    for (const metrics::CoreSample& core : sample.cpu.cores) {
        if (core.id != list.size())
            list << QStringLiteral("id %1 at %2").arg(core.id).arg(list.size());
        else
            list << text(core.pct);
    }
    return list;
}

QStringList mhz(const Sample& sample)
{
    QStringList list;
    for (const metrics::CoreSample& core : sample.cpu.cores)
        list << text(core.mhz);
    return list;
}

QString load(const Sample& sample)
{
    if (!sample.cpu.loadAvg)
        return QStringLiteral("-");
    const metrics::LoadAverages& l = *sample.cpu.loadAvg;
    return QStringLiteral("%1 %2 %3").arg(l[0]).arg(l[1]).arg(l[2]);
}

// total used available swapTotal swapUsed
QString memory(const Sample& sample)
{
    const metrics::MemorySample& m = sample.memory;
    return QStringList{text(m.totalBytes), text(m.usedBytes), text(m.availableBytes),
                       text(m.swapTotalBytes), text(m.swapUsedBytes)}
        .join(u' ');
}

// name read write busy | ...
QString disks(const Sample& sample)
{
    QStringList list;
    for (const metrics::DiskSample& d : sample.devices)
        list << QStringList{d.name, text(d.readBytesPerS), text(d.writeBytesPerS), text(d.busyPct)}
                    .join(u' ');
    return list.join(u'|');
}

// name rx tx | ...
QString nets(const Sample& sample)
{
    QStringList list;
    for (const metrics::NetSample& n : sample.network)
        list << QStringList{n.name, text(n.rxBytesPerS), text(n.txBytesPerS)}.join(u' ');
    return list.join(u'|');
}

// index name vendor integrated memTotal util memUsed temp power | ...
QString gpus(const QList<GpuSample>& list)
{
    QStringList out;
    for (const GpuSample& g : list)
        out << QStringList{QString::number(g.index),
                           g.name,
                           metrics::gpuVendorName(g.vendor),
                           g.integrated ? QStringLiteral("integrated") : QStringLiteral("discrete"),
                           text(g.memTotalBytes),
                           text(g.utilPct),
                           text(g.memUsedBytes),
                           text(g.tempC),
                           text(g.powerW)}
                   .join(u' ');
    return out.join(u'|');
}

#ifdef Q_OS_LINUX
// Files below a root whose names are not UTF-8, which neither a checkout
// everywhere nor QDir keeps: made and removed by their bytes.
class RawNamedFiles
{
public:
    explicit RawNamedFiles(const QString& root) : root(QFile::encodeName(root) + '/') {}
    ~RawNamedFiles() { removeAll(); }
    RawNamedFiles(const RawNamedFiles&) = delete;
    RawNamedFiles& operator=(const RawNamedFiles&) = delete;

    // dir and its parents as needed, then the file in it when one is named.
    bool write(const QByteArray& dir, const QByteArray& file = {}, const QByteArray& text = {})
    {
        QByteArray path = root;
        for (const QByteArray& part : dir.split('/')) {
            path += part + '/';
            if (::mkdir(path.constData(), 0755) == 0)
                made.prepend(path);
            else if (errno != EEXIST)
                return false;
        }
        if (file.isEmpty())
            return true;
        path += file;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
        ::close(fd);
        made.prepend(path);
        return written;
    }

    // The newest first, so that a directory is empty when its turn comes.
    void removeAll()
    {
        for (const QByteArray& path : std::as_const(made))
            path.endsWith('/') ? ::rmdir(path.constData()) : ::unlink(path.constData());
        made.clear();
    }

private:
    QByteArray root;
    QList<QByteArray> made;
};
#endif

QStringList repeat(const QString& value, int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << value;
    return list;
}

} // namespace

class TestLinuxCollector : public QObject
{
    Q_OBJECT

private slots:
    void intelServer();
    void amdDesktop();
    void armBoard();
    void bareContainer();
    void cpuinfoClocksAreReadAgainOnceOld();
    void emptyRoot();
    void comesBackWithoutValue();
    void countersNeverGoDown_data();
    void countersNeverGoDown();
    void cpuSecondsHoldWhenTicksReadLower();
    void linkStatesFollowTheirFiles();
    void namesOutsideUtf8StayApart();
    void heldFilesStayWithinTheirLimit();
    void linkStatesFromADumpPastTheHeldFiles_data();
    void linkStatesFromADumpPastTheHeldFiles();
    void thisMachine();
    void hostRoot_data();
    void hostRoot();
    void hostRootWithoutItsPidOne();
    void pciIds_data();
    void pciIds();
};

void TestLinuxCollector::intelServer()
{
    Machine machine;
    QVERIFY(machine.show("intel-server", 1));
    machine.now = 100.0;
    LinuxCollector collector(machine.root(), machine.clock());

    const HostInfo host = collector.hostInfo();
    QCOMPARE(host.cpuModel, "Intel(R) Xeon(R) Gold 6230 CPU @ 2.10GHz");
    QCOMPARE(host.logicalCores, 16);
    QCOMPARE(text(host.memoryTotalBytes), "202309632000");
    // The BMC's display chip: named from misc/pci.ids, no readings.
    QCOMPARE(gpus(host.gpus), "0 ASPEED Graphics Family unknown discrete - - - - -");

    Sample first = collector.collect();
    QCOMPARE(pcts(first), repeat("-", 16));
    QCOMPARE(text(first.cpu.totalPct), "-");
    // cpuinfo's clocks, not cpufreq's.
    QStringList clocks;
    for (int i = 0; i < 16; ++i)
        clocks << QString::number(2000.25 + 100 * i);
    QCOMPARE(mhz(first), clocks);
    QCOMPARE(text(first.cpu.tempC), "58"); // warmer of the two packages; cores do not count
    QCOMPARE(load(first), "3.21 2.54 1.87");
    QCOMPARE(memory(first), "202309632000 17989632000 184320000000 8589930496 0");
    QCOMPARE(disks(first), "sda - - -|nvme0n1 - - -|dm-0 - - -");
    QCOMPARE(nets(first), "eno1 - -|tun0 - -");
    QCOMPARE(text(first.system.uptimeS), "123456");
    QCOMPARE(text(first.system.processes), "3");
    QCOMPARE(gpus(first.gpus), gpus(host.gpus));

    QVERIFY(machine.show("intel-server", 2));
    machine.now = 102.0;
    const Sample second = collector.collect();
    QStringList busy;
    clocks.clear();
    for (int i = 0; i < 16; ++i) {
        busy << QString::number(5 * (i + 1));
        clocks << QString::number(3900.5 - 50 * i);
    }
    QCOMPARE(pcts(second), busy); // guest ticks in the stat lines are not counted again
    QCOMPARE(text(second.cpu.totalPct), "42.5");
    QCOMPARE(mhz(second), clocks);
    QCOMPARE(text(second.cpu.tempC), "63.5"); // the other package reads an implausible 150
    QCOMPARE(load(second), "4.5 3.25 2");
    QCOMPARE(memory(second), "202309632000 28229632000 174080000000 8589930496 397930496");
    // Partitions, loop, ram and zram devices are left out; sdb was plugged in.
    QCOMPARE(disks(second), "sda 1048576 524288 25|nvme0n1 5242880 2621440 100|"
                            "dm-0 0 2048 0|sdb - - -");
    // eno2 is down, virbr0 never moved a byte, tun0's operstate is "unknown".
    QCOMPARE(nets(second), "eno1 1000000 250000|tun0 1500 500");
    QCOMPARE(text(second.system.uptimeS), "123458");
    QCOMPARE(text(second.system.processes), "4");
}

void TestLinuxCollector::amdDesktop()
{
    Machine machine;
    QVERIFY(machine.show("amd-desktop", 1));
    machine.now = 100.0;
    LinuxCollector collector(machine.root(), machine.clock());

    const HostInfo host = collector.hostInfo();
    QCOMPARE(host.cpuModel, "AMD Ryzen 7 7700X 8-Core Processor");
    QCOMPARE(host.logicalCores, 4);
    QCOMPARE(text(host.memoryTotalBytes), "33554432000");
    // Named from hwdata/pci.ids; the discrete card has its own 16 GiB, the
    // CPU's graphics a 512 MiB carve-out.
    QCOMPARE(gpus(host.gpus),
             "0 Navi 21 [Radeon RX 6800/6800 XT / 6900 XT] amd discrete 17163091968 37 1073741824 "
             "45 35|"
             "1 Raphael amd integrated 536870912 3 104857600 41 -");

    const Sample first = collector.collect();
    QCOMPARE(pcts(first), repeat("-", 4));
    QCOMPARE(mhz(first), (QStringList{"3600.001", "4500.5", "2200.25", "5400.75"}));
    QCOMPARE(text(first.cpu.tempC), "65.25"); // k10temp's Tctl, not Tccd1, nvme or amdgpu
    QCOMPARE(load(first), "0.52 0.58 0.59");
    QCOMPARE(memory(first), "33554432000 4882432000 28672000000 2147479552 0");
    QCOMPARE(disks(first), "nvme0n1 - - -|sda - - -");
    QCOMPARE(nets(first), "enp5s0 - -|wlp6s0 - -");
    QCOMPARE(text(first.system.uptimeS), "7200");
    QCOMPARE(text(first.system.processes), "5");

    QVERIFY(machine.show("amd-desktop", 2));
    machine.now = 102.0;
    const Sample second = collector.collect();
    QCOMPARE(pcts(second), (QStringList{"25", "50", "12.5", "100"}));
    QCOMPARE(text(second.cpu.totalPct), "46.875");
    QCOMPARE(mhz(second), (QStringList{"4701.125", "3001.5", "550", "5100.875"}));
    QCOMPARE(text(second.cpu.tempC), "71.125");
    // Without power1_average the card's power comes from power1_input; the
    // integrated GPU's 0.4 degrees is no reading.
    QCOMPARE(gpus(second.gpus),
             "0 Navi 21 [Radeon RX 6800/6800 XT / 6900 XT] amd discrete 17163091968 99 2147483648 "
             "52 187.5|"
             "1 Raphael amd integrated 536870912 0 209715200 - -");
    QCOMPARE(memory(second), "33554432000 5906432000 27648000000 2147479552 1073737728");
    QCOMPARE(disks(second), "nvme0n1 262144 2097152 5|sda 0 0 0");
    QCOMPARE(nets(second), "enp5s0 125000 62500"); // the USB Wi-Fi stick is gone
    QCOMPARE(text(second.system.uptimeS), "7202");
    QCOMPARE(text(second.system.processes), "6");
}

void TestLinuxCollector::armBoard()
{
    Machine machine;
    QVERIFY(machine.show("arm-board", 1));
    machine.now = 100.0;
    LinuxCollector collector(machine.root(), machine.clock());

    const HostInfo host = collector.hostInfo();
    QCOMPARE(host.cpuModel, "BCM2835"); // "Hardware" comes before "Model" here
    QCOMPARE(host.logicalCores, 3);     // CPU 2 is offline
    QCOMPARE(text(host.memoryTotalBytes), "3977216000");
    QCOMPARE(gpus(host.gpus), "0 GPU unknown discrete - - - - -|1 GPU unknown discrete - - - - -");

    const Sample first = collector.collect();
    // The offline CPU keeps its place with no readings; CPU 3 has no cpufreq.
    QCOMPARE(pcts(first), repeat("-", 4));
    QCOMPARE(mhz(first), (QStringList{"1500", "600", "-", "-"}));
    QCOMPARE(text(first.cpu.tempC), "48.312"); // hwmon cpu_thermal before the thermal zone
    QCOMPARE(load(first), "0.08 0.03 0.01");
    // No MemAvailable: free + buffers + cached.
    QCOMPARE(memory(first), "3977216000 352256000 3624960000 104853504 0");
    QCOMPARE(disks(first), "mmcblk0 - - -");
    QCOMPARE(nets(first), "wlan0 - -"); // eth0 has traffic but is down
    QCOMPARE(text(first.system.uptimeS), "600");
    QCOMPARE(text(first.system.processes), "3");

    QVERIFY(machine.show("arm-board", 2));
    machine.now = 100.5;
    const Sample second = collector.collect();
    QCOMPARE(pcts(second), (QStringList{"25", "75", "-", "20"}));
    QCOMPARE(text(second.cpu.totalPct), "40");
    QCOMPARE(mhz(second), (QStringList{"1800", "1200", "-", "-"}));
    QCOMPARE(text(second.cpu.tempC), "49.5"); // the hwmon file is gone: the thermal zone
    QCOMPARE(memory(second), "3977216000 443392000 3533824000 104853504 52424704");
    QCOMPARE(disks(second), "mmcblk0 1048576 524288 50");
    QCOMPARE(nets(second), "wlan0 10000 3000");
    QCOMPARE(text(second.system.uptimeS), "601");
}

void TestLinuxCollector::bareContainer()
{
    Machine machine;
    QVERIFY(machine.show("container", 1));
    machine.now = 100.0;
    LinuxCollector collector(machine.root(), machine.clock());

    const HostInfo host = collector.hostInfo();
    QCOMPARE(host.cpuModel, "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    QCOMPARE(host.logicalCores, 2); // no /sys: the CPUs of /proc/stat
    QCOMPARE(text(host.memoryTotalBytes), "2097152000");
    QVERIFY(host.gpus.isEmpty());

    const Sample first = collector.collect();
    QCOMPARE(mhz(first), (QStringList{"3192", "3192.001"}));
    QCOMPARE(text(first.cpu.tempC), "-");
    QCOMPARE(load(first), "1 0.5 0.25");
    QCOMPARE(memory(first), "2097152000 561152000 1536000000 - -");
    // Without /sys/block the whole disks cannot be told from partitions.
    QCOMPARE(disks(first), "");
    QCOMPARE(nets(first), "eth0 - -"); // no operstate to say it is down
    QCOMPARE(text(first.system.processes), "2");

    QVERIFY(machine.show("container", 2));
    machine.now = 101.0;
    const Sample second = collector.collect();
    QCOMPARE(pcts(second), (QStringList{"60", "30"})); // steal counts as busy
    QCOMPARE(text(second.cpu.totalPct), "45");
    QCOMPARE(memory(second), "2097152000 663552000 1433600000 - -");
    QCOMPARE(nets(second), "eth0 4096 1024");
    QCOMPARE(text(second.system.uptimeS), "86401");
}

// /proc/cpuinfo is costly for the kernel to write on large hosts, so its
// clocks are read again only once they are 1.9 seconds old; everything else
// is read every sample.
void TestLinuxCollector::cpuinfoClocksAreReadAgainOnceOld()
{
    Machine machine;
    QVERIFY(machine.show("intel-server", 1));
    machine.now = 100.0;
    LinuxCollector collector(machine.root(), machine.clock());
    QStringList firstClocks, secondClocks;
    for (int i = 0; i < 16; ++i) {
        firstClocks << QString::number(2000.25 + 100 * i);
        secondClocks << QString::number(3900.5 - 50 * i);
    }
    QCOMPARE(mhz(collector.collect()), firstClocks);

    QVERIFY(machine.show("intel-server", 2));
    machine.now = 101.0;
    const Sample second = collector.collect();
    QCOMPARE(mhz(second), firstClocks);   // a second old: kept
    QCOMPARE(load(second), "4.5 3.25 2"); // the rest is new
    machine.now = 101.8;
    QCOMPARE(mhz(collector.collect()), firstClocks);
    machine.now = 101.9;
    QCOMPARE(mhz(collector.collect()), secondClocks);

    // A clock that starts again from an earlier time reads at once.
    QVERIFY(machine.show("intel-server", 1));
    machine.now = 50.0;
    QCOMPARE(mhz(collector.collect()), firstClocks);
}

void TestLinuxCollector::emptyRoot()
{
    Machine machine;
    LogCapture log;
    LinuxCollector collector(machine.root(), machine.clock());

    const HostInfo host = collector.hostInfo();
    QCOMPARE(host.cpuModel, "");
    QCOMPARE(host.logicalCores, 0);
    QCOMPARE(text(host.memoryTotalBytes), "-");
    QVERIFY(host.gpus.isEmpty());

    for (int i = 0; i < 2; ++i) {
        machine.now += 1.0;
        const Sample sample = collector.collect();
        QVERIFY(sample.cpu.cores.isEmpty());
        QCOMPARE(text(sample.cpu.totalPct), "-");
        QCOMPARE(text(sample.cpu.tempC), "-");
        QCOMPARE(load(sample), "-");
        QCOMPARE(memory(sample), "- - - - -");
        QVERIFY(sample.gpus.isEmpty());
        QCOMPARE(disks(sample), "");
        QCOMPARE(nets(sample), "");
        QCOMPARE(text(sample.system.uptimeS), "-");
        QCOMPARE(text(sample.system.processes), "-");
    }
    QCOMPARE(log.lines(), QStringList());
}

// A CPU, a disk and an interface that go away for one sample have no
// rates on their first sample back, while what stayed keeps its values.
void TestLinuxCollector::comesBackWithoutValue()
{
    Machine machine;
    auto tick = [&machine](quint64 n, bool all) {
        QByteArray stat =
            QByteArrayLiteral("cpu  %1 0 0 %1 0 0 0 0 0 0\ncpu0 %1 0 0 %1 0 0 0 0 0 0\n");
        if (all)
            stat += "cpu1 %1 0 0 %1 0 0 0 0 0 0\n";
        QByteArray disk = "8 0 sda %1 0 %1 0 0 0 %1 0 0 %1 0\n8 16 sdb %1 0 %1 0 0 0 %1 0 0 %1 0\n";
        QByteArray net = "eth0: %1 0 0 0 0 0 0 0 %1 0 0 0 0 0 0 0\n";
        if (all)
            net += "eth1: %1 0 0 0 0 0 0 0 %1 0 0 0 0 0 0 0\n";
        const QByteArray value = QByteArray::number(n);
        QVERIFY(machine.write("proc/stat", stat.replace("%1", value)));
        QVERIFY(machine.write("proc/diskstats", disk.replace("%1", value)));
        QVERIFY(machine.write("proc/net/dev", net.replace("%1", value)));
        QVERIFY(machine.write("sys/block/sda/dev", "8:0\n"));
        if (all)
            QVERIFY(machine.write("sys/block/sdb/dev", "8:16\n"));
        else
            QVERIFY(machine.remove("sys/block/sdb"));
    };

    tick(1000, true);
    machine.now = 10.0;
    LinuxCollector collector(machine.root(), machine.clock());
    collector.collect();

    tick(2000, false);
    machine.now = 11.0;
    Sample sample = collector.collect();
    QCOMPARE(pcts(sample), QStringList{"50"});
    QCOMPARE(disks(sample), "sda 512000 512000 100");
    QCOMPARE(nets(sample), "eth0 1000 1000");

    tick(3000, true);
    machine.now = 12.0;
    sample = collector.collect();
    QCOMPARE(pcts(sample), (QStringList{"50", "-"}));
    QCOMPARE(disks(sample), "sda 512000 512000 100|sdb - - -");
    QCOMPARE(nets(sample), "eth0 1000 1000|eth1 - -");

    tick(4000, true);
    machine.now = 13.0;
    sample = collector.collect();
    QCOMPARE(pcts(sample), (QStringList{"50", "50"}));
    QCOMPARE(disks(sample), "sda 512000 512000 100|sdb 512000 512000 100");
    QCOMPARE(nets(sample), "eth0 1000 1000|eth1 1000 1000");
}

// One step of a counter's life: its reading, or none while its device is gone.
using Readings = QList<qint64>; // -1: not listed in that sample

void TestLinuxCollector::countersNeverGoDown_data()
{
    QTest::addColumn<Readings>("readings");
    QTest::addColumn<Readings>("totals"); // as exposed; -1 where not listed

    const qint64 k32 = qint64(1) << 32;
    QTest::newRow("steady") << Readings{100, 200, 300} << Readings{100, 200, 300};
    QTest::newRow("unchanged") << Readings{7, 7, 7} << Readings{7, 7, 7};
    QTest::newRow("wraps at 32 bits") << Readings{k32 - 300, k32 - 100, 100, 400}
                                      << Readings{k32 - 300, k32 - 100, k32 + 100, k32 + 400};
    QTest::newRow("wraps twice") << Readings{k32 - 10, 5, k32 - 10, 20}
                                 << Readings{k32 - 10, k32 + 5, 2 * k32 - 10, 2 * k32 + 20};
    // Gone for a sample and back: the kernel's counter started again, and
    // so does the total; Prometheus takes that as a reset.
    QTest::newRow("device added again") << Readings{5000, -1, 10, 60} << Readings{5000, -1, 10, 60};
    QTest::newRow("wrapped, then added again")
        << Readings{k32 - 10, 5, -1, 3} << Readings{k32 - 10, k32 + 5, -1, 3};
    // Lower by more than a plausible step across 2^32, or from beyond 32
    // bits: the counter was cleared while listed, a reset too.
    QTest::newRow("cleared below 32 bits")
        << Readings{3000000, 1000, 1500} << Readings{3000000, 1000, 1500};
    QTest::newRow("cleared past 32 bits")
        << Readings{k32 * 4 + 5, 7, 9} << Readings{k32 * 4 + 5, 7, 9};
}

void TestLinuxCollector::countersNeverGoDown()
{
    QFETCH(Readings, readings);
    QFETCH(Readings, totals);

    // The same readings in every counter: bytes received and sent, packets
    // and errors of eth1; sectors, operations and milliseconds of sdb. eth0
    // and sda stay listed throughout.
    Machine machine;
    QVERIFY(machine.write("sys/block/sda/dev", "8:0\n"));
    std::unique_ptr<LinuxCollector> collector;
    for (qsizetype step = 0; step < readings.size(); ++step) {
        const bool listed = readings.at(step) >= 0;
        const QByteArray n = QByteArray::number(listed ? readings.at(step) : 0);
        QByteArray disks = "8 0 sda 1 0 1 0 0 0 0 0 0 0 0\n";
        QByteArray nets = "eth0: 1 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0\n";
        if (listed) {
            disks += "8 16 sdb " + n + " 0 " + n + " " + n + " " + n + " 0 " + n + " " + n + " 0 " +
                     n + " 0\n";
            nets += "eth1: " + n + " " + n + " " + n + " " + n + " 0 0 0 0 " + n + " " + n + " " +
                    n + " " + n + " 0 0 0 0\n";
            QVERIFY(machine.write("sys/block/sdb/dev", "8:16\n"));
        } else {
            QVERIFY(machine.remove("sys/block/sdb"));
        }
        QVERIFY(machine.write("proc/diskstats", disks));
        QVERIFY(machine.write("proc/net/dev", nets));
        QVERIFY(machine.write("proc/stat", "cpu  1 0 0 1 0 0 0 0\ncpu0 1 0 0 1 0 0 0 0\n"));
        machine.now = 10.0 + double(step);
        if (!collector)
            collector = std::make_unique<LinuxCollector>(machine.root(), machine.clock());
        const Sample sample = collector->collect();

        const QString at = QStringLiteral("step %1").arg(step);
        const auto disk = std::find_if(sample.devices.cbegin(), sample.devices.cend(),
                                       [](const DiskSample& d) { return d.name == u"sdb"; });
        const auto net = std::find_if(sample.network.cbegin(), sample.network.cend(),
                                      [](const NetSample& n) { return n.name == u"eth1"; });
        QVERIFY2((disk != sample.devices.cend()) == listed, qPrintable(at));
        QVERIFY2((net != sample.network.cend()) == listed, qPrintable(at));
        if (!listed)
            continue;
        const quint64 total = quint64(totals.at(step));
        QCOMPARE(net->rxBytesTotal, total);
        QCOMPARE(net->rxPacketsTotal, total);
        QCOMPARE(net->rxErrsTotal, total);
        QCOMPARE(net->rxDropTotal, total);
        QCOMPARE(net->txBytesTotal, total);
        QCOMPARE(net->txPacketsTotal, total);
        QCOMPARE(net->txErrsTotal, total);
        QCOMPARE(net->txDropTotal, total);
        QCOMPARE(disk->readsCompletedTotal, total);
        QCOMPARE(disk->writesCompletedTotal, total);
        QCOMPARE(disk->readBytesTotal, total * 512);
        QCOMPARE(disk->writtenBytesTotal, total * 512);
        QCOMPARE(disk->readTimeSecondsTotal, double(total) / 1000.0);
        QCOMPARE(disk->writeTimeSecondsTotal, double(total) / 1000.0);
        QCOMPARE(disk->ioTimeSecondsTotal, double(total) / 1000.0);
        // The devices listed all along are untouched by the other's fate.
        QCOMPARE(sample.network.first().rxBytesTotal, std::optional<quint64>(1));
        QCOMPARE(sample.devices.first().readBytesTotal, std::optional<quint64>(512));
    }
}

void TestLinuxCollector::cpuSecondsHoldWhenTicksReadLower()
{
    // A CPU's ticks are 64 bits and start again only with the CPU, but the
    // kernel's iowait may read a little lower than before: the total waits
    // for it. An offline CPU (no line) starts again when it is back.
    Machine machine;
    const auto stat = [&machine](const char* cpu1) {
        return machine.write("proc/stat", QByteArray("cpu  0 0 0 0 0 0 0 0\n"
                                                     "cpu0 100 2 30 400 50 6 7 8\n") +
                                              cpu1);
    };
    QVERIFY(stat("cpu1 100 0 0 100 500 0 0 0\n"));
    LinuxCollector collector(machine.root(), machine.clock());
    const auto iowait = [](const Sample& sample, int cpu) {
        return sample.cpu.cores.at(cpu).seconds[size_t(CpuMode::Iowait)];
    };
    Sample sample = collector.collect();
    // USER_HZ ticks, 100 a second.
    QCOMPARE(sample.cpu.cores.at(0).seconds,
             (CpuModeSeconds{1.0, 0.02, 0.3, 4.0, 0.5, 0.06, 0.07, 0.08}));
    QCOMPARE(iowait(sample, 1), 5.0);
    QVERIFY(stat("cpu1 100 0 0 100 490 0 0 0\n"));
    QCOMPARE(iowait(collector.collect(), 1), 5.0);
    QVERIFY(stat("cpu1 100 0 0 100 495 0 0 0\n"));
    QCOMPARE(iowait(collector.collect(), 1), 5.0);
    QVERIFY(stat("cpu1 100 0 0 100 520 0 0 0\n"));
    QCOMPARE(iowait(collector.collect(), 1), 5.2);
    QVERIFY(stat(""));
    QCOMPARE(collector.collect().cpu.cores.size(), 1);
    QVERIFY(stat("cpu1 100 0 0 100 30 0 0 0\n"));
    QCOMPARE(iowait(collector.collect(), 1), 0.3);
    // A short line counts the modes it has.
    QVERIFY(stat("cpu1 100 0 0 100\n"));
    sample = collector.collect();
    QCOMPARE(sample.cpu.cores.at(1).seconds[size_t(CpuMode::Idle)], 1.0);
    QCOMPARE(iowait(sample, 1), std::nullopt);
}

// The operstate files are held open from sample to sample: every sample must
// still say what each link's file says then, whatever became of the files
// and names in between.
void TestLinuxCollector::linkStatesFollowTheirFiles()
{
    Machine machine;
    quint64 bytes = 1000;
    // /proc/net/dev with these links, in this order, all moving bytes.
    const auto links = [&machine, &bytes](const QList<QByteArray>& names) {
        QByteArray netdev;
        for (const QByteArray& name : names)
            netdev += name + ": " + QByteArray::number(bytes) + " 0 0 0 0 0 0 0 " +
                      QByteArray::number(bytes) + " 0 0 0 0 0 0 0\n";
        bytes += 1000;
        return machine.write("proc/net/dev", netdev);
    };
    // A link's operstate written in place; empty: none.
    const auto state = [&machine](const QString& name, const QByteArray& text) {
        const QString file = QStringLiteral("sys/class/net/%1/operstate").arg(name);
        return text.isEmpty() ? machine.remove(file) : machine.write(file, text + '\n');
    };
    const auto rename = [&machine](const QString& from, const QString& to) {
        return QDir(machine.root() + QStringLiteral("/sys/class/net")).rename(from, to);
    };
    const auto names = [](const Sample& sample) {
        QStringList list;
        for (const metrics::NetSample& n : sample.network)
            list << n.name;
        return list.join(u' ');
    };

    LinuxCollector collector(machine.root(), machine.clock());
    QVERIFY(state("a", "up") && state("b", "down") && state("c", "unknown"));
    QVERIFY(links({"a", "b", "c"}));
    QCOMPARE(names(collector.collect()), "a c");
    // Written again in place.
    QVERIFY(state("a", "down") && state("b", "up") && state("c", "down"));
    QVERIFY(links({"a", "b", "c"}));
    QCOMPARE(names(collector.collect()), "b");
    // c's file removed: a link without one counts as up.
    QVERIFY(state("c", ""));
    QVERIFY(links({"a", "b", "c"}));
    QCOMPARE(names(collector.collect()), "b c");
    // a and b swap names; a rename takes the link's sysfs directory along.
    QVERIFY(rename("a", "t") && rename("b", "a") && rename("t", "b"));
    QVERIFY(links({"b", "a", "c"}));
    QCOMPARE(names(collector.collect()), "a c");
    // A link moved in from another namespace keeps its number, and so comes
    // between the others: the ones after it move down a place.
    QVERIFY(state("n", "down") && state("c", "down"));
    QVERIFY(links({"b", "n", "a", "c"}));
    QCOMPARE(names(collector.collect()), "a");
    // The first link goes, the others move up a place; a new one comes last.
    QVERIFY(machine.remove("sys/class/net/b"));
    QVERIFY(state("d", "up"));
    QVERIFY(links({"n", "a", "c", "d"}));
    QCOMPARE(names(collector.collect()), "a d");
    // The whole tree replaced.
    QVERIFY(machine.clear());
    QVERIFY(state("a", "down") && state("c", "up") && state("d", "down"));
    QVERIFY(links({"a", "c", "d"}));
    QCOMPARE(names(collector.collect()), "c");
}

// Interfaces and disks whose names are not UTF-8 are each listed under their
// own escaped name, and their files are found by their real bytes.
void TestLinuxCollector::namesOutsideUtf8StayApart()
{
#ifndef Q_OS_LINUX
    QSKIP("names are made by their bytes with Linux calls");
#else
    Machine machine;
    RawNamedFiles sys(machine.root());
    const auto show = [&machine, &sys](int snapshot) {
        sys.removeAll();
        // \xfdq is down; the others say so only through files of their own names.
        return machine.show(QStringLiteral("odd-names"), snapshot) &&
               sys.write("sys/class/net/\xffq", "operstate", "up\n") &&
               sys.write("sys/class/net/\xfeq", "operstate", "up\n") &&
               sys.write("sys/class/net/\x1b[31mR", "operstate", "up\n") &&
               sys.write("sys/class/net/\\xffq", "operstate", "up\n") &&
               sys.write("sys/class/net/\xfdq", "operstate", "down\n") &&
               sys.write("sys/block/d\xff") && sys.write("sys/block/d\xfe");
    };
    QVERIFY(show(1));
    machine.now = 100.0;
    LinuxCollector collector(machine.root(), machine.clock());
    const Sample first = collector.collect();
    QCOMPARE(nets(first), "\\xffq - -|\\xfeq - -|\x1b[31mR - -|\\\\xffq - -");
    QCOMPARE(disks(first), "d\\xff - - -|d\\xfe - - -");

    QVERIFY(show(2));
    machine.now = 101.0;
    const Sample second = collector.collect();
    QCOMPARE(nets(second), "\\xffq 100 200|\\xfeq 200 400|\x1b[31mR 300 600|\\\\xffq 400 800");
    QCOMPARE(disks(second), "d\\xff 4096 8192 10|d\\xfe 8192 16384 10");
    sys.removeAll();
#endif
}

// Files kept open between samples are descriptors the clients cannot have:
// no more than the agent allows, and the readings the same either way.
void TestLinuxCollector::heldFilesStayWithinTheirLimit()
{
#ifndef Q_OS_LINUX
    QSKIP("counts this process's descriptors in /proc");
#else
    Machine machine;
    QByteArray netdev;
    QStringList up;
    for (int i = 0; i < 20; ++i) {
        const QString name = QStringLiteral("veth%1").arg(i);
        netdev += name.toLatin1() + ": 1000 0 0 0 0 0 0 0 1000 0 0 0 0 0 0 0\n";
        QVERIFY(machine.write(QStringLiteral("sys/class/net/%1/operstate").arg(name),
                              i % 4 ? "up\n" : "down\n"));
        if (i % 4)
            up << name;
    }
    QVERIFY(machine.write("proc/net/dev", netdev));
    const auto names = [](const Sample& sample) {
        QStringList list;
        for (const metrics::NetSample& n : sample.network)
            list << n.name;
        return list;
    };

    const qsizetype before = ownOpenFiles();
    LinuxCollector collector(machine.root(), machine.clock());
    QCOMPARE(names(collector.collect()), up);
    QCOMPARE(ownOpenFiles(), before + 20);
    // All for the links: this tree has no CPUs to take clock files.
    collector.limitHeldFiles(8);
    QCOMPARE(ownOpenFiles(), before + 8);
    QCOMPARE(names(collector.collect()), up);
    QCOMPARE(ownOpenFiles(), before + 8);
    collector.limitHeldFiles(0);
    QCOMPARE(ownOpenFiles(), before);
    QCOMPARE(names(collector.collect()), up);
    QCOMPARE(ownOpenFiles(), before);
#endif
}

void TestLinuxCollector::linkStatesFromADumpPastTheHeldFiles_data()
{
    // Each interface as "received:sent" bytes.
    QTest::addColumn<QString>("interfaces");
    QTest::addColumn<int>("heldFiles");
    QTest::addColumn<bool>("dump");
    QTest::newRow("as many busy as held") << "1:0 0:1 5:5" << 3 << false;
    QTest::newRow("one more busy than held") << "1:0 0:1 5:5" << 2 << true;
    QTest::newRow("idle links do not count") << "0:0 1:1 0:0 0:0 2:0" << 2 << false;
    QTest::newRow("idle links, one held") << "0:0 1:1 0:0 0:0 2:0" << 1 << true;
    QTest::newRow("none held, one busy") << "0:0 7:0" << 0 << true;
    QTest::newRow("none held, none busy") << "0:0 0:0" << 0 << false;
    QTest::newRow("no interfaces") << "" << 0 << false;
    QTest::newRow("far below the most ever held") << "1:1 1:1 1:1 1:1 1:1" << 4 << true;
}

void TestLinuxCollector::linkStatesFromADumpPastTheHeldFiles()
{
    QFETCH(QString, interfaces);
    QFETCH(int, heldFiles);
    QFETCH(bool, dump);
    QList<metrics::proc::NetDevCounters> counters;
    for (const QString& bytes : interfaces.split(u' ', Qt::SkipEmptyParts)) {
        metrics::proc::NetDevCounters c;
        c.name = QStringLiteral("eth%1").arg(counters.size());
        c.counters.rxBytes = bytes.section(u':', 0, 0).toULongLong();
        c.counters.txBytes = bytes.section(u':', 1, 1).toULongLong();
        counters << c;
    }
    QCOMPARE(LinuxCollector::readsLinkStatesFromDump(counters, heldFiles), dump);
}

void TestLinuxCollector::thisMachine()
{
#ifndef Q_OS_LINUX
    QSKIP("reads this machine's /proc and /sys");
#else
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        QSKIP("no /proc here");
    quint64 memTotalKb = 0;
    for (const QByteArray& line : meminfo.readAll().split('\n')) {
        if (line.startsWith("MemTotal:"))
            memTotalKb = line.mid(9).trimmed().split(' ').value(0).toULongLong();
    }
    QVERIFY(memTotalKb > 0);

    LinuxCollector collector;
    const HostInfo host = collector.hostInfo();
    QCOMPARE(text(host.memoryTotalBytes), QString::number(memTotalKb * 1024));

    const int online = int(sysconf(_SC_NPROCESSORS_ONLN));
    QCOMPARE(host.logicalCores, online);

    const Sample first = collector.collect();
    QVERIFY(!first.cpu.totalPct);
    // The collector reads the mount table through its own reader: the same
    // volumes as the shared listing, by name, type and device.
    const auto volumeNames = [](const QList<metrics::VolumeSample>& volumes) {
        QStringList names;
        for (const metrics::VolumeSample& volume : volumes)
            names << volume.mount + u' ' + volume.fs + u' ' + volume.device;
        return names;
    };
    QCOMPARE(volumeNames(first.volumes), volumeNames(collect::listVolumes()));
    QVERIFY(!first.volumes.isEmpty());
    for (const metrics::CoreSample& core : first.cpu.cores)
        QVERIFY(!core.pct);
    // Busy percentages need the tick counters to have moved on, a few
    // milliseconds at most; each sample compares with the one before.
    auto busyPresent = [&collector, online] {
        const Sample sample = collector.collect();
        if (!sample.cpu.totalPct || *sample.cpu.totalPct < 0.0 || *sample.cpu.totalPct > 100.0)
            return false;
        int withPct = 0;
        for (const metrics::CoreSample& core : sample.cpu.cores) {
            if (core.pct && *core.pct >= 0.0 && *core.pct <= 100.0)
                ++withPct;
        }
        return withPct == online;
    };
    // QTRY evaluates its condition more than once: keep the first success.
    bool seen = false;
    QTRY_VERIFY_WITH_TIMEOUT(seen = seen || busyPresent(), 10000);
#endif
}

#ifdef Q_OS_LINUX
namespace {

// The snapshot's interfaces as the host's PID 1 has them, under other names
// than the agent's own /proc/net/dev: eno1 is hst1 there.
bool showHostNetwork(Machine& machine, const QString& name, int snapshot)
{
    QFile own(
        QStringLiteral(VISTREL_TEST_DATA "/linux/%1/%2/proc/net/dev").arg(name).arg(snapshot));
    if (!own.open(QIODevice::ReadOnly))
        return false;
    return machine.write(QStringLiteral("proc/1/net/dev"), own.readAll().replace("eno1", "hst1"));
}

// The host's identity and mount table below a recorded machine's root; the
// table's device numbers are those of the root's own file system, as on a
// host whose mounts reach the container.
bool showHost(Machine& machine)
{
    struct stat status;
    if (::stat(QFile::encodeName(machine.root()).constData(), &status) != 0)
        return false;
    const QByteArray here =
        QByteArray::number(major(status.st_dev)) + ':' + QByteArray::number(minor(status.st_dev));
    const QByteArray table =
        "20 1 " + here +
        " /@ / rw - btrfs /dev/nvme0n1p2 rw,subvol=/@\n"
        "21 20 " +
        here +
        " /@home /home rw - btrfs /dev/nvme0n1p2 rw,subvol=/@home\n"
        "22 20 0:22 / /proc rw - proc proc rw\n"
        "23 20 " +
        here +
        " / /data rw - ext4 /dev/sdb1 rw\n"
        // Mounted on the host after the container started: not there below the root.
        "24 20 254:77 / /srv rw - ext4 /dev/sdc1 rw\n"
        "25 20 0:40 / /run rw - tmpfs tmpfs rw\n"
        // No kernel writes these: they would be measured outside the tree
        // (btrfs is not held to the table's device numbers).
        "26 20 0:41 / /../.. rw - btrfs /dev/sdd1 rw\n"
        "27 20 0:42 / /escape rw - btrfs /dev/sde1 rw\n";
    return machine.write(QStringLiteral("proc/1/mountinfo"), table) &&
           QFile::link(QStringLiteral("/"), machine.root() + QStringLiteral("/escape")) &&
           machine.write(QStringLiteral("etc/hostname"), "recorded-host\n# a comment\n") &&
           machine.write(QStringLiteral("etc/os-release"),
                         "NAME=\"Recorded\"\nPRETTY_NAME=\"Recorded Linux 7 (\\\"test\\\")\"\n") &&
           machine.write(QStringLiteral("proc/sys/kernel/osrelease"), "6.1.0-recorded\n") &&
           QDir(machine.root()).mkpath(QStringLiteral("home")) &&
           QDir(machine.root()).mkpath(QStringLiteral("data")) &&
           QDir(machine.root()).mkpath(QStringLiteral("srv"));
}

} // namespace
#endif

void TestLinuxCollector::hostRoot_data()
{
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QString>("firstNets");
    QTest::addColumn<QString>("secondNets");
    QTest::addColumn<int>("cores");

    QTest::newRow("intel-server") << "intel-server"
                                  << "hst1 - -|tun0 - -"
                                  << "hst1 1000000 250000|tun0 1500 500" << 16;
    QTest::newRow("bare container: /proc only") << "container"
                                                << "eth0 - -"
                                                << "eth0 2048 512" << 2;
}

void TestLinuxCollector::hostRoot()
{
#ifndef Q_OS_LINUX
    QSKIP("measures the volumes through this machine's file systems");
#else
    QFETCH(QString, machine);
    QFETCH(QString, firstNets);
    QFETCH(QString, secondNets);
    QFETCH(int, cores);

    Machine recorded;
    QVERIFY(recorded.show(machine, 1));
    QVERIFY(showHost(recorded));
    QVERIFY(showHostNetwork(recorded, machine, 1));
    recorded.now = 100.0;
    // Every path the volumes are asked at, as the system is asked.
    auto asked = std::make_shared<QList<QByteArray>>();
    collect::MountProbe system = collect::systemMountProbe();
    collect::MountProbe probe = system;
    probe.readSpace = [asked, system](collect::MountedVolume& volume) {
        asked->append(volume.path);
        system.readSpace(volume);
    };
    LinuxCollector collector(LinuxCollector::HostRoot{recorded.root(), probe}, recorded.clock(),
                             QString());

    const HostInfo host = collector.hostInfo();
    // Not in the recorded PID 1's UTS namespace: the name the host gives itself.
    QCOMPARE(host.host, "recorded-host");
    QCOMPARE(host.os, "Recorded Linux 7 (\"test\")");
    QCOMPARE(host.kernel, "6.1.0-recorded");
    QCOMPARE(host.logicalCores, cores);

    const Sample first = collector.collect();
    QCOMPARE(nets(first), firstNets);
    // Named as the host names them, measured below the root; /srv is not
    // there (its directory is the root's file system), /proc and /run are
    // the system's.
    QStringList volumes;
    for (const metrics::VolumeSample& volume : first.volumes)
        volumes << volume.mount + u' ' + volume.fs + u' ' + volume.device;
    QCOMPARE(volumes, (QStringList{"/ btrfs /dev/nvme0n1p2", "/home btrfs /dev/nvme0n1p2",
                                   "/data ext4 /dev/sdb1"}));
    const QByteArray root = QFile::encodeName(recorded.root());
    QCOMPARE(*asked, (QList<QByteArray>{root, root + "/home", root + "/data"}));
    struct statvfs space;
    QCOMPARE(::statvfs(root.constData(), &space), 0);
    for (const metrics::VolumeSample& volume : first.volumes)
        QCOMPARE(volume.totalBytes, quint64(space.f_blocks) * space.f_frsize);

    QVERIFY(recorded.show(machine, 2));
    QVERIFY(showHost(recorded));
    QVERIFY(showHostNetwork(recorded, machine, 2));
    recorded.now = 102.0;
    QCOMPARE(nets(collector.collect()), secondNets);
#endif
}

void TestLinuxCollector::hostRootWithoutItsPidOne()
{
#ifndef Q_OS_LINUX
    QSKIP("measures the volumes through this machine's file systems");
#else
    // A host /proc mounted with hidepid: no PID 1 to read. The network is the
    // agent's own, and the mounts its own below the root: none in a temporary
    // directory.
    Machine recorded;
    QVERIFY(recorded.show("intel-server", 1));
    QVERIFY(recorded.remove(QStringLiteral("proc/1")));
    LinuxCollector collector(LinuxCollector::HostRoot{recorded.root(), collect::systemMountProbe()},
                             recorded.clock(), QString());
    const Sample sample = collector.collect();
    QCOMPARE(nets(sample), "eno1 - -|tun0 - -");
    QVERIFY(sample.volumes.isEmpty());
    // Without etc/hostname and os-release: the agent's own name, and no system named.
    const HostInfo host = collector.hostInfo();
    QCOMPARE(host.host, QSysInfo::machineHostName());
    QCOMPARE(host.os, "Linux");
#endif
}

void TestLinuxCollector::pciIds_data()
{
    QTest::addColumn<uint>("vendor");
    QTest::addColumn<uint>("device");
    QTest::addColumn<QString>("expected");

    // A database whose blocks sit next to each other the way the real one's do.
    QTest::newRow("device of its vendor") << 0x1002u << 0x73bfu << "Navi 21";
    QTest::newRow("comment inside the block") << 0x1002u << 0x164eu << "Raphael";
    QTest::newRow("same device id under the next vendor only") << 0x1002u << 0x1234u << "";
    QTest::newRow("subsystem lines are not devices") << 0x1002u << 0x0e3au << "";
    QTest::newRow("next vendor's own device") << 0x1022u << 0x1234u << "Other";
    QTest::newRow("class section is no vendor") << 0x0003u << 0x0000u << "";
    QTest::newRow("unknown vendor") << 0x8086u << 0x73bfu << "";
}

void TestLinuxCollector::pciIds()
{
    QFETCH(uint, vendor);
    QFETCH(uint, device);
    QFETCH(QString, expected);
    const QString ids = QStringLiteral("# List of PCI ID's\n"
                                       "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                                       "\t73bf  Navi 21\n"
                                       "\t\t1002 0e3a  Radeon RX 6900 XT\n"
                                       "# a comment\n"
                                       "\t164e  Raphael\n"
                                       "1022  Advanced Micro Devices, Inc. [AMD]\n"
                                       "\t1234  Other\n"
                                       "C 03  Display controller\n"
                                       "\t00  VGA compatible controller\n");
    QCOMPARE(collect::pciDeviceName(ids, vendor, device), expected);
}

QTEST_GUILESS_MAIN(TestLinuxCollector)
#include "tst_linuxcollector.moc"
