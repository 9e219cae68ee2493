#include "bighost.h"
#include "collect/linux/linuxcollector.h"
#include "jsonreference.h"
#include "metrics/json.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

using collect::LinuxCollector;
using metrics::Sample;

namespace {

// The host's own parts of the messages: what the collector read from the
// tree. Time stamp, host identity and volumes are fixed here, as they come
// from this machine and not from the tree.
void fixMachineParts(Sample& sample, int seq)
{
    sample.timestamp = QDateTime(QDate(2026, 12, 21), QTime(5, 30, 15, 250), QTimeZone::utc());
    sample.seq = quint64(seq);
    sample.volumes.clear();
    for (int i = 0; i < 40; ++i)
        sample.volumes.append(
            {QStringLiteral("/srv/vol%1").arg(i), QStringLiteral("/dev/mapper/vg-vol%1").arg(i),
             i % 3 ? QStringLiteral("ext4") : QStringLiteral("xfs"),
             (quint64(1) << 40) + quint64(i) * 1234567891, quint64(i) * 987654321012 + 4096});
}

QByteArray golden(const QString& name)
{
    QFile file(QStringLiteral(VISTREL_TEST_DATA "/bighost/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

} // namespace

// The made-up large host's messages, byte for byte as they were first
// recorded: a faster reader or writer must not change a single one.
class TestBigHost : public QObject
{
    Q_OBJECT

private slots:
    void messagesAsRecorded();
    void cpufreqClocksFollowTheirFiles();
};

void TestBigHost::messagesAsRecorded()
{
    QTemporaryDir root(bighost::treeTemplate());
    QVERIFY(root.isValid());
    QVERIFY(bighost::writeSnapshot(root.path(), 1));
    double now = 100.0;
    LinuxCollector collector(root.path(), [&now] { return now; });
    collector.setHardwareWait(std::chrono::seconds(30));

    metrics::HostInfo info = collector.hostInfo();
    info.host = QStringLiteral("big-host");
    info.os = QStringLiteral("Debian GNU/Linux 13 (trixie)");
    info.kernel = QStringLiteral("6.12.0-amd64");
    info.arch = QStringLiteral("x86_64");
    const QByteArray hello =
        metrics::json::encode(metrics::json::toJson(info, QStringLiteral("1.4.0"), 1000));

    Sample first = collector.collect();
    fixMachineParts(first, 7);
    const QByteArray firstText =
        metrics::json::encode(metrics::json::toJson(first, QStringLiteral("big-host"), 1000));

    QVERIFY(bighost::writeSnapshot(root.path(), 2));
    now = 102.0;
    Sample second = collector.collect();
    fixMachineParts(second, 8);
    const QByteArray secondText =
        metrics::json::encode(metrics::json::toJson(second, QStringLiteral("big-host"), 1000));

    // To record them anew: VISTREL_BIGHOST_RECORD=DIR writes them there.
    const QString record = qEnvironmentVariable("VISTREL_BIGHOST_RECORD");
    if (!record.isEmpty()) {
        for (const auto& [name, text] :
             {std::pair{"hello.json", hello}, std::pair{"sample-1.json", firstText},
              std::pair{"sample-2.json", secondText}}) {
            QFile file(record + u'/' + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text + '\n');
        }
    }

    // A sample worth comparing: every CPU, disk and busy interface is in it.
    QCOMPARE(second.cpu.cores.size(), bighost::kCpus);
    QCOMPARE(second.devices.size(), bighost::kDisks);
    QVERIFY(second.network.size() > 200);
    QCOMPARE(hello, golden(QStringLiteral("hello.json")));
    QCOMPARE(firstText, golden(QStringLiteral("sample-1.json")));
    QCOMPARE(secondText, golden(QStringLiteral("sample-2.json")));
    // And as they are sent: written straight from the records.
    QCOMPARE(metrics::json::encodeSample(first, QStringLiteral("big-host"), 1000), firstText);
    QCOMPARE(metrics::json::encodeSample(second, QStringLiteral("big-host"), 1000), secondText);
    QCOMPARE(metrics::json::encodeHello(info, QStringLiteral("1.4.0"), 1000), hello);
}

// With an ARM server's clocks, each core's comes from its cpufreq file, which
// the collector holds open: every sample has each file's value as written
// then, though the files change in place.
void TestBigHost::cpufreqClocksFollowTheirFiles()
{
    QTemporaryDir root(bighost::treeTemplate());
    QVERIFY(root.isValid());
    QVERIFY(bighost::writeSnapshot(root.path(), 1, bighost::Clocks::Cpufreq));
    double now = 100.0;
    LinuxCollector collector(root.path(), [&now] { return now; });
    collector.setHardwareWait(std::chrono::seconds(30));
    for (int snapshot = 1; snapshot <= 3; ++snapshot) {
        if (snapshot > 1)
            QVERIFY(bighost::writeCounters(root.path(), snapshot, bighost::Clocks::Cpufreq));
        now += 1.0;
        const Sample sample = collector.collect();
        QCOMPARE(sample.cpu.cores.size(), bighost::kCpus);
        QSet<double> clocks;
        for (const metrics::CoreSample& core : sample.cpu.cores) {
            QFile file(root.filePath(bighost::cpufreqFile(core.id)));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const double khz = file.readAll().trimmed().toDouble();
            QVERIFY2(
                core.mhz && *core.mhz == khz / 1000.0,
                qPrintable(QStringLiteral("core %1 at snapshot %2").arg(core.id).arg(snapshot)));
            clocks.insert(*core.mhz);
        }
        QVERIFY(clocks.size() > bighost::kCpus / 2); // the clocks differ from core to core
    }
}

QTEST_GUILESS_MAIN(TestBigHost)
#include "tst_bighost.moc"
