/*
 * Runs the Linux collector in this process against a temporary copy of a recorded machine's tree,
 * and checks what one missing file does to the samples. Each row names a path to take away and the
 * reading that depends on it. The test collects four times, changing the tree and a clock of its
 * own in between: twice to get a full sample, once with the path gone, once with it restored.
 * Readings are flattened to text, so that an empty string means the sample has no such value.
 */
#include "collect/linux/linuxcollector.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using metrics::Sample;

namespace {

// Holds the snapshots 1 and 2, each a tree of its own with proc and sys at its top.
const QString kMachine = QStringLiteral(VISTREL_TEST_DATA "/linux/amd-desktop");

// Lays from over to: files that only to has stay there. With from ending in /2, its proc/stat
// lands at to/proc/stat.
bool copyTree(const QString& from, const QString& to)
{
    // A single file is copied to exactly the path to, which must not exist yet, since
    // QFile::copy() does not overwrite.
    if (QFileInfo(from).isFile())
        return QDir().mkpath(QFileInfo(to).path()) && QFile::copy(from, to);
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + u'/' + QDir(from).relativeFilePath(source);
        // Snapshot 2 is laid over snapshot 1, and the copy would fail on each file that both have.
        QFile::remove(target);
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(source, target))
            return false;
    }
    return true;
}

// A row may name a directory, which QFile::remove() does not delete.
bool removePath(const QString& path)
{
    return QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path);
}

// A value of 0 gives "0", so only an absent one gives an empty string.
QString number(const std::optional<double>& value)
{
    return value ? QString::number(*value) : QString();
}

QString number(const std::optional<quint64>& value)
{
    return value ? QString::number(*value) : QString();
}

// One reading of a sample as text; empty when the sample has none of it.
QString reading(const Sample& sample, const QString& which)
{
    if (which == u"memory") {
        const metrics::MemorySample& m = sample.memory;
        // Joined, these are empty only when all five values are missing.
        const QString all = number(m.totalBytes) + number(m.usedBytes) + number(m.availableBytes) +
                            number(m.swapTotalBytes) + number(m.swapUsedBytes);
        return all;
    }
    if (which == u"load")
        return sample.cpu.loadAvg ? QString::number((*sample.cpu.loadAvg)[0]) : QString();
    if (which == u"cpu") {
        QString all = number(sample.cpu.totalPct);
        for (const metrics::CoreSample& core : sample.cpu.cores)
            all += number(core.pct);
        return all;
    }
    if (which == u"cpu temperature")
        return number(sample.cpu.tempC);
    if (which == u"uptime")
        return number(sample.system.uptimeS);
    if (which == u"processes")
        return number(sample.system.processes);
    if (which == u"disks") {
        // Names rather than rates, so a disk listed without any rate still counts as read.
        QString all;
        for (const metrics::DiskSample& disk : sample.devices)
            all += disk.name;
        return all;
    }
    if (which == u"network") {
        QString all;
        for (const metrics::NetSample& net : sample.network)
            all += net.name;
        return all;
    }
    // "gpu busy", "gpu temperature", "gpu memory": of the discrete card
    for (const metrics::GpuSample& gpu : sample.gpus) {
        // The first card that is not integrated answers for all; without one the reading is empty.
        if (gpu.integrated)
            continue;
        if (which == u"gpu busy")
            return number(gpu.utilPct);
        if (which == u"gpu temperature")
            return number(gpu.tempC);
        if (which == u"gpu memory")
            return number(gpu.memUsedBytes);
    }
    // A misspelt name ends here too, and fails the test's check that the reading is there to begin
    // with.
    return QString();
}

} // namespace

class TestVanishingFiles : public QObject
{
    Q_OBJECT

private slots:
    // A file (or a directory) that is there for one sample and gone for the
    // next: that reading of the next sample is empty, nothing else breaks,
    // and where the reading needs no earlier one it is back as soon as the
    // file is.
    void aVanishedFileLeavesItsReadingEmpty_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("backAtOnce");
        QTest::newRow("meminfo") << "proc/meminfo"
                                 << "memory" << true;
        QTest::newRow("loadavg") << "proc/loadavg"
                                 << "load" << true;
        // CPU load is worked out between two readings of the counters, so the first sample after
        // the gap need not have it.
        QTest::newRow("stat") << "proc/stat"
                              << "cpu" << false;
        QTest::newRow("uptime") << "proc/uptime"
                                << "uptime" << true;
        QTest::newRow("diskstats") << "proc/diskstats"
                                   << "disks" << true;
        QTest::newRow("net/dev") << "proc/net/dev"
                                 << "network" << true;
        QTest::newRow("hwmon temperature") << "sys/class/hwmon/hwmon1/temp1_input"
                                           << "cpu temperature" << true;
        // The whole directory goes, not just one file in it.
        QTest::newRow("hwmon chip") << "sys/class/hwmon/hwmon1"
                                    << "cpu temperature" << true;
        QTest::newRow("gpu busy") << "sys/class/drm/card0/device/gpu_busy_percent"
                                  << "gpu busy" << true;
        QTest::newRow("gpu hwmon temperature")
            << "sys/class/drm/card0/device/hwmon/hwmon2/temp1_input"
            << "gpu temperature" << true;
        QTest::newRow("gpu memory used") << "sys/class/drm/card0/device/mem_info_vram_used"
                                         << "gpu memory" << true;
    }

    void aVanishedFileLeavesItsReadingEmpty()
    {
        QFETCH(QString, path);
        QFETCH(QString, which);
        QFETCH(bool, backAtOnce);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(copyTree(kMachine + QStringLiteral("/1"), root.path()));
        // The collector's clock reads this variable by reference: setting it moves time on by a
        // second without waiting.
        double now = 10.0;
        collect::LinuxCollector collector(root.path(), [&now] { return now; });
        collector.setHardwareWait(std::chrono::seconds(30));
        // The result is dropped; this run gives the next one an earlier reading to compare with.
        collector.collect();

        QVERIFY(copyTree(kMachine + QStringLiteral("/2"), root.path()));
        now = 11.0;
        const Sample before = collector.collect();
        // Without this, a reading that was never there would pass as one that vanished.
        QVERIFY2(!reading(before, which).isEmpty(), "the reading is there to begin with");

        QVERIFY(removePath(root.filePath(path)));
        now = 12.0;
        const Sample after = collector.collect();
        QCOMPARE(reading(after, which), QString());
        // The rest of the sample is still read.
        QCOMPARE(reading(after, QStringLiteral("processes")),
                 reading(before, QStringLiteral("processes")));
        // In the meminfo row this is the very reading that was taken away.
        if (which != u"memory")
            QCOMPARE(reading(after, QStringLiteral("memory")),
                     reading(before, QStringLiteral("memory")));

        // The path was removed above, so the copy of a single file finds its target free.
        QVERIFY(copyTree(kMachine + QStringLiteral("/2/") + path, root.filePath(path)));
        now = 13.0;
        const Sample again = collector.collect();
        // For stat the sample is still taken, but its reading may be empty or not.
        if (backAtOnce)
            QCOMPARE(reading(again, which).isEmpty(), false);
    }
};

QTEST_GUILESS_MAIN(TestVanishingFiles)
#include "tst_vanishingfiles.moc"
