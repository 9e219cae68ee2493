// The agent reads fans, batteries, sensors and energy counters from the
// paths the kernel gives them and nowhere else: a recorded laptop's files
// laid over /sys/class/hwmon, /sys/class/power_supply and /sys/class/powercap
// in a mount namespace of the test's own show in the real agent's output.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "agentprocess.h"
#include "ownnetwork.h"

#ifdef VISTREL_HAVE_FUSE3
#include "hangingfs.h"
#endif

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString failure(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

QString namespaceFailure;

bool copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + u'/' + QDir(from).relativeFilePath(source);
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(source, target))
            return false;
    }
    return true;
}

QStringList names(const QJsonArray& array, const char* member = "name")
{
    QStringList list;
    for (const QJsonValue& value : array)
        list << value.toObject().value(QLatin1String(member)).toString();
    return list;
}

// A /sys/class of the test's own: each class of the machine bound back in
// its place (their links lead to ../../devices as before), and the recorded
// laptop's trees for the three the agent reads the hardware from, whether
// or not this machine has them. All of it goes at the end, before the
// temporary directory is removed, so that its removal never reaches into
// the machine's own /sys/class.
class LaptopOverlay
{
public:
    // Empty when laid, else why it cannot be here.
    QString lay()
    {
        if (!dir.isValid())
            return QStringLiteral("no temporary directory");
        const QString saved = dir.filePath(QStringLiteral("saved"));
        savedPath = QFile::encodeName(saved);
        if (!QDir().mkpath(saved))
            return QStringLiteral("no directory for /sys/class");
        if (!bind("/sys/class", savedPath))
            return failure("binding /sys/class");
        bound = true;
        if (::mount("tmpfs", "/sys/class", "tmpfs", 0, "mode=0755") != 0)
            return failure("a tmpfs over /sys/class");
        covered = true;
        const QStringList ours{"hwmon", "power_supply", "powercap"};
        for (const QString& kind : QDir(saved).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (ours.contains(kind))
                continue;
            const QByteArray target = "/sys/class/" + QFile::encodeName(kind);
            if (!QDir().mkpath(QString::fromLatin1(target)) ||
                !bind(savedPath + '/' + QFile::encodeName(kind), target))
                broken += QStringLiteral("binding ") + kind + u' ';
        }
        const QString laptop = QStringLiteral(VISTREL_TEST_DATA "/linux/laptop/1/sys/class/");
        for (const QString& kind : ours) {
            if (!copyTree(laptop + kind, QStringLiteral("/sys/class/") + kind))
                broken += QStringLiteral("copying ") + kind + u' ';
        }
        return QString();
    }
    // What went wrong once the overlay was there; empty when nothing did.
    QString broken;

    ~LaptopOverlay()
    {
        if (covered)
            ::umount2("/sys/class", MNT_DETACH);
        if (bound)
            ::umount2(savedPath.constData(), MNT_DETACH);
    }

private:
    static bool bind(const QByteArray& from, const QByteArray& to)
    {
        return ::mount(from.constData(), to.constData(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
    }

    QTemporaryDir dir;
    QByteArray savedPath;
    bool bound = false;
    bool covered = false;
};

} // namespace

class TestHardwareOverlay : public QObject
{
    Q_OBJECT

private slots:
    void recordedLaptopShowsInTheOutput();
    void samplesKeepComingWhileABatteryFileHangs();
};

void TestHardwareOverlay::recordedLaptopShowsInTheOutput()
{
    if (!namespaceFailure.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no private mount namespace here: ") + namespaceFailure));
    LaptopOverlay overlay;
    if (const QString problem = overlay.lay(); !problem.isEmpty())
        QSKIP(qPrintable(problem));
    QVERIFY2(overlay.broken.isEmpty(), qPrintable(overlay.broken));

    const AgentRun run =
        runAgent({"--console", "--json", "--no-ws", "-n", "2", "-i", "5000"}, 20000);
    QVERIFY(run.finished);
    QCOMPARE(run.status, 0); // exited normally, with 0
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 3); // hello and two samples
    const QJsonObject sample = QJsonDocument::fromJson(lines.last()).object();
    QCOMPARE(sample.value(u"type").toString(), QStringLiteral("sample"));

    QCOMPARE(names(sample.value(u"fans").toArray()),
             (QStringList{"thinkpad fan1", "thinkpad fan2"}));
    QCOMPARE(sample.value(u"fans").toArray().at(0).toObject().value(u"rpm").toInt(), 2900);
    const QJsonArray temperatures = sample.value(u"temperatures").toArray();
    QCOMPARE(temperatures.size(), 13);
    QCOMPARE(temperatures.at(7).toObject().value(u"name").toString(),
             QStringLiteral("nvme Composite"));
    QCOMPARE(temperatures.at(7).toObject().value(u"temp_c").toDouble(), 38.9);
    const QJsonObject battery = sample.value(u"batteries").toArray().at(0).toObject();
    QCOMPARE(battery.value(u"name").toString(), QStringLiteral("BAT0"));
    QCOMPARE(battery.value(u"charge_pct").toDouble(), 81.0);
    QCOMPARE(battery.value(u"state").toString(), QStringLiteral("discharging"));
    QCOMPARE(battery.value(u"time_to_empty_s").toInt(), 18000);
    const QJsonObject power = sample.value(u"power").toObject();
    QCOMPARE(power.value(u"on_mains").toBool(true), false);
    // Read again five seconds on: the counters stood still, no power drawn.
    QCOMPARE(power.value(u"cpu_package_w").toDouble(-1), 0.0);
    // The CPU figure comes from the same coretemp chip.
    QCOMPARE(sample.value(u"cpu").toObject().value(u"temp_c").toDouble(), 55.0);
}

// A battery file that never answers (a driver stuck on its embedded
// controller; here a file of a FUSE file system whose reads wait) holds up
// no sample: they come one after the other as asked, the hang is logged
// once, and the agent still ends when its samples are done.
void TestHardwareOverlay::samplesKeepComingWhileABatteryFileHangs()
{
#ifndef VISTREL_HAVE_FUSE3
    QSKIP("built without libfuse3 (packages fuse3 and libfuse3-dev)");
#else
    if (!namespaceFailure.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no private mount namespace here: ") + namespaceFailure));
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0)
        QSKIP(qPrintable(QStringLiteral("/dev/fuse cannot be opened: ") +
                         QString::fromLocal8Bit(std::strerror(errno))));
    ::close(fuse);
    LaptopOverlay overlay;
    if (const QString problem = overlay.lay(); !problem.isEmpty())
        QSKIP(qPrintable(problem));
    QVERIFY2(overlay.broken.isEmpty(), qPrintable(overlay.broken));
    // Unmounted before its directory goes.
    QTemporaryDir driverDir;
    QVERIFY(driverDir.isValid());
    HangingFileSystem driver(driverDir.path(), QByteArray("capacity"), QByteArray("50\n"));
    if (!driver.isMounted())
        QSKIP(qPrintable(QStringLiteral("FUSE is not available: ") + driver.error()));
    const QByteArray capacity = "/sys/class/power_supply/BAT0/capacity";
    QVERIFY(::unlink(capacity.constData()) == 0);
    QVERIFY(::symlink(QFile::encodeName(driverDir.filePath(QStringLiteral("capacity"))).constData(),
                      capacity.constData()) == 0);

    const AgentRun run =
        runAgent({"--console", "--json", "--no-ws", "-n", "6", "-i", "500"}, 30000);
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.status, 0);
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 7); // hello and six samples
    QDateTime previous;
    for (int seq = 1; seq <= 6; ++seq) {
        const QJsonObject sample = QJsonDocument::fromJson(lines.at(seq)).object();
        QCOMPARE(sample.value(u"type").toString(), QStringLiteral("sample"));
        QCOMPARE(sample.value(u"seq").toInt(), seq);
        // Not held up waiting for the hardware's first read (2 s) at each
        // sample: far less than that apart, whatever the load.
        const QDateTime at =
            QDateTime::fromString(sample.value(u"timestamp").toString(), Qt::ISODateWithMs);
        QVERIFY(at.isValid());
        if (previous.isValid())
            QVERIFY2(previous.msecsTo(at) < 1900, qPrintable(at.toString(Qt::ISODateWithMs)));
        previous = at;
        // The read never finished: no hardware, the rest as ever.
        QVERIFY(sample.value(u"batteries").toArray().isEmpty());
        QVERIFY(sample.value(u"memory").toObject().value(u"total_bytes").toDouble() > 0);
    }
    QCOMPARE(run.err.count("has run for over"), 1);
    QCOMPARE(run.err.count("left to end on its own"), 1);
    // It reached the file, and waited there (a sanitizer stopping the
    // agent's threads at its end interrupts it, and it is tried again).
    QVERIFY(driver.reads() >= 1);
#endif
}

int main(int argc, char** argv)
{
    namespaceFailure = enterOwnNamespaces();
    QCoreApplication application(argc, argv);
    TestHardwareOverlay test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hardwareoverlay.moc"
