#include "collect/linux/sharedtexts.h"

#include <QtTest>

// A text a sample kept is taken by a scrape only while fresh on the
// collector's clock, and as the latest sample read it.
class TestSharedTexts : public QObject
{
    Q_OBJECT

private slots:
    void takenWhileFresh_data();
    void takenWhileFresh();
    void latestReadIsTaken();
};

void TestSharedTexts::takenWhileFresh_data()
{
    QTest::addColumn<double>("scrapeSec");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("taken");

    QTest::newRow("at once") << 10.0 << "proc/stat"
                             << "cpu 1 2 3";
    QTest::newRow("within the freshness") << 10.09 << "proc/stat"
                                          << "cpu 1 2 3";
    QTest::newRow("older") << 10.2 << "proc/stat"
                           << "none";
    QTest::newRow("a clock that went back") << 9.99 << "proc/stat"
                                            << "none";
    QTest::newRow("another file") << 10.0 << "proc/diskstats"
                                  << "none";
}

void TestSharedTexts::takenWhileFresh()
{
    QFETCH(double, scrapeSec);
    QFETCH(QString, path);
    QFETCH(QString, taken);
    collect::SharedTexts shared;
    QByteArray read("cpu 1 2 3");
    const QByteArrayView kept = shared.keep(u"proc/stat", read, 10.0);
    // A copy: the reader's buffer is overwritten by its next read.
    read.fill('x');
    QCOMPARE(kept, QByteArrayView("cpu 1 2 3"));
    const std::optional<QByteArrayView> text = shared.fresh(path, scrapeSec);
    QCOMPARE(text ? QString::fromLatin1(*text) : QStringLiteral("none"), taken);
}

void TestSharedTexts::latestReadIsTaken()
{
    collect::SharedTexts shared;
    shared.keep(u"proc/net/dev", "a longer first text", 1.0);
    shared.keep(u"proc/net/dev", "second", 2.0);
    QCOMPARE(shared.fresh(u"proc/net/dev", 2.05).value_or("none"), QByteArrayView("second"));
    QVERIFY(!shared.fresh(u"proc/net/dev", 2.5));
    // Empty where the file could not be read: an empty text, fresh.
    shared.keep(u"proc/net/dev", QByteArrayView(), 3.0);
    QCOMPARE(shared.fresh(u"proc/net/dev", 3.0).value_or("none"), QByteArrayView());
}

QTEST_GUILESS_MAIN(TestSharedTexts)
#include "tst_sharedtexts.moc"
