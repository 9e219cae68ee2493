// The agent reads fans, batteries, sensors and energy counters from the
// paths the kernel gives them and nowhere else: a recorded laptop's files
// laid over /sys/class/hwmon, /sys/class/power_supply and /sys/class/powercap
// in a mount namespace of the test's own show in the real agent's output.

#include <QCoreApplication>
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

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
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

} // namespace

class TestHardwareOverlay : public QObject
{
    Q_OBJECT

private slots:
    void recordedLaptopShowsInTheOutput();
};

void TestHardwareOverlay::recordedLaptopShowsInTheOutput()
{
    if (!namespaceFailure.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no private mount namespace here: ") + namespaceFailure));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A /sys/class of the test's own: each class of the machine bound back
    // in its place (their links lead to ../../devices as before), and the
    // recorded trees for the three the agent reads these from, whether or
    // not this machine has them.
    const QString saved = dir.filePath(QStringLiteral("saved"));
    const QByteArray savedPath = QFile::encodeName(saved);
    QVERIFY(QDir().mkpath(saved));
    const auto bind = [](const QByteArray& from, const QByteArray& to) {
        return ::mount(from.constData(), to.constData(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
    };
    if (!bind("/sys/class", savedPath))
        QSKIP(qPrintable(failure("binding /sys/class")));
    // Off again before the temporary directory is removed, so that its
    // removal never reaches into the machine's own /sys/class.
    struct Unbind
    {
        QByteArray path;
        ~Unbind() { ::umount2(path.constData(), MNT_DETACH); }
    } unbind{savedPath};
    if (::mount("tmpfs", "/sys/class", "tmpfs", 0, "mode=0755") != 0)
        QSKIP(qPrintable(failure("a tmpfs over /sys/class")));
    const QStringList ours{"hwmon", "power_supply", "powercap"};
    for (const QString& kind : QDir(saved).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (ours.contains(kind))
            continue;
        const QByteArray target = "/sys/class/" + QFile::encodeName(kind);
        QVERIFY(QDir().mkpath(QString::fromLatin1(target)));
        QVERIFY2(bind(savedPath + '/' + QFile::encodeName(kind), target), qPrintable(kind));
    }
    const QString laptop = QStringLiteral(VISTREL_TEST_DATA "/linux/laptop/1/sys/class/");
    for (const QString& kind : ours)
        QVERIFY(copyTree(laptop + kind, QStringLiteral("/sys/class/") + kind));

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

int main(int argc, char** argv)
{
    namespaceFailure = enterOwnNamespaces();
    QCoreApplication application(argc, argv);
    TestHardwareOverlay test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hardwareoverlay.moc"
