#include "collect/linux/filereader.h"

#include <QFile>
#include <QtTest>

// The file reader on this machine's own /proc, which hands out a file longer
// than a page a part per read: every file must still read whole.
class TestLiveFiles : public QObject
{
    Q_OBJECT

private slots:
    void longProcFilesReadWhole_data();
    void longProcFilesReadWhole();
};

void TestLiveFiles::longProcFilesReadWhole_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("line");
    // Files whose count of these lines does not change between two reads.
    QTest::newRow("cpuinfo") << "proc/cpuinfo" << QByteArray("processor");
    QTest::newRow("stat") << "proc/stat" << QByteArray("cpu");
    QTest::newRow("self/status") << "proc/self/status" << QByteArray("Name:");
}

void TestLiveFiles::longProcFilesReadWhole()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, line);
    QFile file(u'/' + path);
    if (!file.open(QIODevice::ReadOnly))
        QSKIP("no such file here");
    const QByteArray whole = file.readAll();
    const auto count = [&line](QByteArrayView text) {
        qsizetype lines = 0;
        for (qsizetype at = 0; at < text.size();) {
            qsizetype end = text.indexOf('\n', at);
            if (end < 0)
                end = text.size();
            if (text.sliced(at, end - at).startsWith(line))
                ++lines;
            at = end + 1;
        }
        return lines;
    };
    QVERIFY(count(whole) > 0);

    collect::FileReader files;
    QString text;
    files.read(path, text);
    QCOMPARE(count(text.toUtf8()), count(whole));
    QCOMPARE(count(files.readBytes(path)), count(whole));
    QVERIFY(whole.endsWith('\n'));
    QVERIFY(files.readBytes(path).endsWith('\n'));
}

QTEST_GUILESS_MAIN(TestLiveFiles)
#include "tst_livefiles.moc"
