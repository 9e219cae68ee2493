/*
 * Checks files kept open by slot number: a read names a slot and a file below a directory, and
 * finish() then says how many slots are in use. One test changes the file between two reads and
 * compares the bytes and the held count; the others press on the limit, set in the constructor or
 * through setLimit(). The files lie in a temporary directory and are read through one FileReader
 * per test. Where the limit leaves no room, a read still has to give the right bytes.
 */
#include "collect/linux/heldfiles.h"
#include "processinfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <functional>

// Files held open from one sample to the next: each read says what the file
// at that name holds now, however it got there.
class TestHeldFiles : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatTheNameHoldsNow_data();
    void readsWhatTheNameHoldsNow();
    void holdsNoMoreThanItsLimit();
    void limitStaysWithinItsMost();
};

namespace {

// Truncates and rewrites an existing file, so its inode stays and a descriptor held on it sees the
// new bytes. The QFile closes on return, which flushes them before a test reads.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) &&
           file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

using Change = std::function<bool(const QString& dir)>;

} // namespace

Q_DECLARE_METATYPE(Change)

void TestHeldFiles::readsWhatTheNameHoldsNow_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("stillHeld");

    QTest::newRow("unchanged") << Change([](const QString&) { return true; }) << QByteArray("up\n")
                               << true;
    QTest::newRow("written again in place")
        << Change([](const QString& dir) { return writeFile(dir + "/a/state", "down\n"); })
        << QByteArray("down\n") << true;
    QTest::newRow("written again, longer than a buffer") << Change([](const QString& dir) {
        return writeFile(dir + "/a/state", QByteArray(100000, 'x'));
    }) << QByteArray(100000, 'x') << true;
    // The held descriptor still leads to the old, now nameless file and would go on giving "up\n";
    // only a look at the name finds "dormant\n".
    QTest::newRow("replaced by another file") << Change([](const QString& dir) {
        // rename() over it, as a file is replaced whole.
        return writeFile(dir + "/new", "dormant\n") &&
               ::rename(QFile::encodeName(dir + "/new").constData(),
                        QFile::encodeName(dir + "/a/state").constData()) == 0;
    }) << QByteArray("dormant\n") << true;
    // Here too an open descriptor could still give the old bytes, so the empty read shows that the
    // name was looked up again.
    QTest::newRow("removed") << Change([](const QString& dir) {
        return QFile::remove(dir + "/a/state");
    }) << QByteArray() << false;
}

void TestHeldFiles::readsWhatTheNameHoldsNow()
{
    QFETCH(Change, change);
    QFETCH(QByteArray, expected);
    QFETCH(bool, stillHeld);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.filePath(QStringLiteral("net"));
    QVERIFY(writeFile(dir + "/a/state", "up\n"));

    collect::FileReader files(root.path());
    collect::HeldFiles held(files, u"net", 8);
    QCOMPARE(held.readBytes(0, u"a/state"), QByteArrayView("up\n"));
    held.finish(1);
    QCOMPARE(held.held(), 1);

    QVERIFY(change(dir));
    // Another file read in between: the held one's bytes are not left over.
    QCOMPARE(files.readBytes(u"net/missing"), QByteArrayView());
    QCOMPARE(held.readBytes(0, u"a/state"), QByteArrayView(expected));
    held.finish(1);
    QCOMPARE(held.held(), stillHeld ? 1 : 0);
    // And once more, now from whatever it holds.
    QCOMPARE(held.readBytes(0, u"a/state"), QByteArrayView(expected));
}

void TestHeldFiles::holdsNoMoreThanItsLimit()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // File i holds the number i as text, so a slot that read another's file shows as wrong bytes.
    for (int i = 0; i < 5; ++i)
        QVERIFY(writeFile(root.filePath(QStringLiteral("net/%1").arg(i)), QByteArray::number(i)));

    collect::FileReader files(root.path());
    {
        collect::HeldFiles held(files, u"net", 2);
        // The second round starts with two files already held; the three over the limit must read
        // right as well.
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 5; ++i)
                QCOMPARE(held.readBytes(i, QString::number(i)), QByteArray::number(i));
            held.finish(5);
            QCOMPARE(held.held(), 2);
        }
        // A slot asked for another file reads that one.
        QCOMPARE(held.readBytes(0, u"4"), QByteArrayView("4"));
        // A name with no file leaves slot 1 holding nothing, so the count falls from 2 to 1.
        QCOMPARE(held.readBytes(1, u"missing"), QByteArrayView());
        held.finish(5);
        QCOMPARE(held.held(), 1);
        held.finish(0);
        QCOMPARE(held.held(), 0);
        QCOMPARE(held.readBytes(1, u"1"), QByteArrayView("1"));
        QCOMPARE(held.held(), 1);
    }
#ifdef Q_OS_LINUX
    // Everything it opened is closed once it ends.
    const qsizetype before = ownOpenFiles();
    {
        // The reader was used above, so a descriptor it keeps for itself is already counted in
        // before; with room for 8, the five reads add exactly five.
        collect::HeldFiles held(files, u"net", 8);
        for (int i = 0; i < 5; ++i)
            held.readBytes(i, QString::number(i));
        QCOMPARE(ownOpenFiles(), before + 5);
    }
    QCOMPARE(ownOpenFiles(), before);
#endif
}

// A share handed round goes on with what each took: never more than its
// most, never less than nothing.
void TestHeldFiles::limitStaysWithinItsMost()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    for (int i = 0; i < 4; ++i)
        QVERIFY(writeFile(root.filePath(QStringLiteral("net/%1").arg(i)), QByteArray::number(i)));
    collect::FileReader files(root.path());
    collect::HeldFiles held(files, u"net", 3);
    QCOMPARE(held.heldAtMost(), 3);
    QCOMPARE(held.setLimit(10), 3);
    QCOMPARE(held.heldAtMost(), 3);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(held.readBytes(i, QString::number(i)), QByteArray::number(i));
    held.finish(4);
    QCOMPARE(held.held(), 3);
    // Lowering the limit closes files at once, with no finish() in between: 3 held become 1.
    QCOMPARE(held.setLimit(1), 1);
    QCOMPARE(held.held(), 1);
    QCOMPARE(held.setLimit(-5), 0);
    QCOMPARE(held.held(), 0);
    QCOMPARE(held.readBytes(0, u"0"), QByteArrayView("0"));
    QCOMPARE(held.held(), 0);
}

QTEST_GUILESS_MAIN(TestHeldFiles)
#include "tst_heldfiles.moc"
