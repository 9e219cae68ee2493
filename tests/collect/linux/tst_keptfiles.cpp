/*
 * Checks files kept open by name, with no slot numbers and no call to end a round: a first read
 * takes a place if one is free, and later reads of that name go through it. One test reads the
 * running thread's own name from the real /proc; the others build a small tree with RecordedLinux
 * and put a FileReader on it. Besides the bytes, they compare held() with the number of
 * descriptors this process has open, so a file left open by mistake shows up.
 */
#include "collect/linux/keptfiles.h"
#include "processinfo.h"
#include "recordedlinux.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <cstdio>
#include <functional>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

// The scrape's fixed kernel files, kept open from one scrape to the next:
// each read gives the file's text now, and what the reader refuses stays
// refused.
class TestKeptFiles : public QObject
{
    Q_OBJECT

private slots:
    void readsAKernelFileAgainFromItsStart();
    void readsWhatTheNameHoldsNow_data();
    void readsWhatTheNameHoldsNow();
    void refusesWhatTheReaderRefuses_data();
    void refusesWhatTheReaderRefuses();
    void keepsNoMoreThanItsLimit();
};

namespace {

using Change = std::function<bool(RecordedLinux& machine)>;

} // namespace

Q_DECLARE_METATYPE(Change)

void TestKeptFiles::readsAKernelFileAgainFromItsStart()
{
    // The thread's name, as /proc gives it anew on every read from 0.
    char name[16] = {};
    // Saved so that the thread gets its own name back at the end; the kernel's limit is 16 bytes
    // with the closing null.
    QVERIFY(::prctl(PR_GET_NAME, name) == 0);
    const auto named = [](const char* to) { return ::prctl(PR_SET_NAME, to) == 0; };

    collect::FileReader files;
    collect::KeptFiles kept(files);
    // The one argument fills both places, as in proc/4711/task/4711/comm. The main thread's id
    // equals the process id, and prctl() names the calling thread, so this has to run on the main
    // thread.
    const QString comm = QStringLiteral("proc/%1/task/%1/comm").arg(::getpid());
    QVERIFY(named("kept-first"));
    QCOMPARE(kept.readBytes(comm).toByteArray(), QByteArray("kept-first\n"));
    QCOMPARE(kept.held(), 1);
    const qsizetype open = ownOpenFiles();
    QVERIFY(named("kept-second"));
    // The first read left off after the 11 bytes of "kept-first\n"; going on from there would miss
    // the start of the new name, so the kept descriptor has to be read from 0 again.
    QCOMPARE(kept.readBytes(comm).toByteArray(), QByteArray("kept-second\n"));
    QCOMPARE(kept.held(), 1);
    // The same number of open files as after the first read: the second one left no further
    // descriptor behind.
    QCOMPARE(ownOpenFiles(), open);
    QVERIFY(named(name));
}

void TestKeptFiles::readsWhatTheNameHoldsNow_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("unchanged") << Change([](RecordedLinux&) { return true; })
                               << QByteArray("cpu 1 2 3\n");
    QTest::newRow("written again in place") << Change([](RecordedLinux& machine) {
        return machine.write(QStringLiteral("proc/stat"), "cpu 4\n");
    }) << QByteArray("cpu 4\n");
    // The test later writes the short "cpu 9\n" over this, so the row also shows that no tail of
    // the long text is left.
    QTest::newRow("written again, longer than a buffer") << Change([](RecordedLinux& machine) {
        return machine.write(QStringLiteral("proc/stat"), QByteArray(100000, 'x'));
    }) << QByteArray(100000, 'x');
    // A kept descriptor would still reach the old file after the rename, so the new text shows
    // that the name was checked.
    QTest::newRow("replaced by another file") << Change([](RecordedLinux& machine) {
        return machine.write(QStringLiteral("new"), "cpu 5\n") &&
               ::rename(QFile::encodeName(machine.root() + "/new").constData(),
                        QFile::encodeName(machine.root() + "/proc/stat").constData()) == 0;
    }) << QByteArray("cpu 5\n");
    QTest::newRow("removed") << Change([](RecordedLinux& machine) {
        return machine.remove(QStringLiteral("proc/stat"));
    }) << QByteArray();
}

void TestKeptFiles::readsWhatTheNameHoldsNow()
{
    QFETCH(Change, change);
    QFETCH(QByteArray, expected);

    RecordedLinux machine;
    QVERIFY(machine.write(QStringLiteral("proc/stat"), "cpu 1 2 3\n"));
    collect::FileReader files(machine.root());
    collect::KeptFiles kept(files);
    QCOMPARE(kept.readBytes(u"proc/stat").toByteArray(), QByteArray("cpu 1 2 3\n"));
    QCOMPARE(kept.held(), 1);

    QVERIFY(change(machine));
    QCOMPARE(kept.readBytes(u"proc/stat").toByteArray(), expected);
    // The held count follows from the text: empty stands for a removed file and so for none kept.
    // A row with a file that exists but is empty would need a column of its own.
    QCOMPARE(kept.held(), expected.isEmpty() ? 0 : 1);

    // Gone and back: opened again by its name.
    QVERIFY(machine.write(QStringLiteral("proc/stat"), "cpu 9\n"));
    QCOMPARE(kept.readBytes(u"proc/stat").toByteArray(), QByteArray("cpu 9\n"));
    QCOMPARE(kept.held(), 1);
}

void TestKeptFiles::refusesWhatTheReaderRefuses_data()
{
    // Made below "root" of the machine's directory, which is the reader's root.
    QTest::addColumn<Change>("make");

    // A plain blocking open of a FIFO waits for a writer, and there is none here: a reader that
    // did so would hang the test.
    QTest::newRow("a FIFO") << Change([](RecordedLinux& machine) {
        return QDir().mkpath(machine.root() + "/root/proc") &&
               ::mkfifo(QFile::encodeName(machine.root() + "/root/proc/stat").constData(), 0600) ==
                   0;
    });
    // The target exists and has text, so an empty read means the link was refused, not that
    // nothing was there.
    QTest::newRow("a link out of the root") << Change([](RecordedLinux& machine) {
        return machine.write(QStringLiteral("outside"), "cpu 1\n") &&
               QDir().mkpath(machine.root() + "/root/proc") &&
               QFile::link(machine.root() + "/outside", machine.root() + "/root/proc/stat");
    });
    // /dev/zero has no end, so reading it to the end would not finish.
    QTest::newRow("a device, by a link out of the root") << Change([](RecordedLinux& machine) {
        return QDir().mkpath(machine.root() + "/root/proc") &&
               QFile::link("/dev/zero", machine.root() + "/root/proc/stat");
    });
    // Linux lets a directory be opened for reading and fails only the read, so an open that
    // succeeds is not enough to keep a file.
    QTest::newRow("a directory") << Change(
        [](RecordedLinux& machine) { return QDir().mkpath(machine.root() + "/root/proc/stat"); });
}

void TestKeptFiles::refusesWhatTheReaderRefuses()
{
    QFETCH(Change, make);

    RecordedLinux machine;
    QVERIFY(make(machine));
    collect::FileReader files(machine.root() + "/root");
    collect::KeptFiles kept(files);
    const qsizetype open = ownOpenFiles();
    // Twice, since a refusal must not leave anything behind for the next try: a descriptor lost on
    // each would make open + 2, over the bound below.
    for (int scrape = 0; scrape < 2; ++scrape) {
        QCOMPARE(kept.readBytes(u"proc/stat").size(), 0);
        QCOMPARE(kept.held(), 0);
    }
    // The root's own descriptor is the only one the reader keeps.
    QVERIFY(ownOpenFiles() <= open + 1);
}

void TestKeptFiles::keepsNoMoreThanItsLimit()
{
    RecordedLinux machine;
    const QStringList names{"proc/stat", "proc/meminfo", "proc/vmstat"};
    for (const QString& name : names)
        QVERIFY(machine.write(name, name.toUtf8()));
    collect::FileReader files(machine.root());
    // Counted before the reader's first read, hence the one extra allowed for its root at the end.
    const qsizetype before = ownOpenFiles();
    {
        collect::KeptFiles kept(files, 2);
        // A place is taken by a file's first read; once none is left, none
        // waits for one.
        QVERIFY(!kept.placed(names.first()));
        kept.readBytes(names.first());
        QVERIFY(kept.placed(names.first()));
        QVERIFY(!kept.placed(names.at(1)));
        for (int scrape = 0; scrape < 2; ++scrape) {
            for (const QString& name : names)
                QCOMPARE(kept.readBytes(name).toByteArray(), name.toUtf8());
            QCOMPARE(kept.held(), 2);
        }
        // The third file has no place of its own, yet counts as placed: with both places taken,
        // there is nothing left for it to wait for.
        QVERIFY(kept.placed(names.last()));
        const qsizetype keeping = ownOpenFiles();
        // Takes effect at once: one of the two files is closed without waiting for another read.
        kept.setLimit(1);
        QCOMPARE(kept.held(), 1);
        QCOMPARE(ownOpenFiles(), keeping - 1);
        QCOMPARE(kept.readBytes(names.last()).toByteArray(), names.last().toUtf8());
        // Raising the limit frees places again, and the next reads fill them: 1 held becomes 3.
        kept.setLimit(collect::KeptFiles::kMost + 1);
        for (const QString& name : names)
            QCOMPARE(kept.readBytes(name).toByteArray(), name.toUtf8());
        QCOMPARE(kept.held(), 3);
    }
    // Gone with its owner; the root's descriptor stays with the reader.
    QVERIFY(ownOpenFiles() <= before + 1);
}

QTEST_GUILESS_MAIN(TestKeptFiles)
#include "tst_keptfiles.moc"
