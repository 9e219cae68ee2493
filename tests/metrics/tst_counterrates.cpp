/*
 * Feeds counter readings with made-up clock times to CounterRates and compares the returned rates
 * with hand-worked numbers, then does the same for busyPercent(). The data-driven test replays a
 * list of readings against one table; the others call the table directly to cover scaling,
 * numbered counters, pruning and many names. No table outlives its test or row, but within one the
 * order of calls matters: a rate rests on the counter's previous reading, and prune() forgets what
 * was not updated since the prune before.
 */
#include "metrics/counterrates.h"

#include <QtTest>

#include <cmath>
#include <optional>

using metrics::CounterRates;

// The table keeps any numbers apart; these tests need only a few of them.
constexpr metrics::CounterKey key(int number)
{
    return metrics::CounterKey(number);
}

// One reading fed to update(): what it returns is checked against expected.
struct Reading
{
    // The row stores just the pointer, so the text must outlive the data table, as a string
    // literal does.
    const char* key;
    quint64 value;
    double nowSec;
    // Empty means update() must return no rate, which is not the same as a rate of 0.0.
    std::optional<double> expected;
    bool pruneAfter = false;
};
Q_DECLARE_METATYPE(QList<Reading>)

class TestCounterRates : public QObject
{
    Q_OBJECT

private slots:
    void update_data()
    {
        QTest::addColumn<QList<Reading>>("readings");
        const std::optional<double> none;

        QTest::newRow("first sight has no rate, then bytes per second")
            << QList<Reading>{{"net/en0/rx", 5000, 10.0, none}, {"net/en0/rx", 6000, 11.0, 1000.0}};
        QTest::newRow("rate over half a second") << QList<Reading>{
            {"disk/disk0/read", 0, 1.0, none}, {"disk/disk0/read", 5242880, 1.5, 10485760.0}};
        // 1000 falling to 400 gives no rate, yet 400 becomes the new base: (700 - 400) / 1 s =
        // 300.
        QTest::newRow("a reset gives no rate, the next rates from the lower value")
            << QList<Reading>{
                   {"k", 1000, 1.0, none}, {"k", 400, 2.0, none}, {"k", 700, 3.0, 300.0}};
        QTest::newRow("an unchanged counter rates 0")
            << QList<Reading>{{"k", 1000, 1.0, none}, {"k", 1000, 2.0, 0.0}};
        // A reading that gives no rate still replaces the base, time included. The last step is
        // therefore (4000 - 3000) / (5.0 - 4.0) = 1000; with a base left at 5.0 no time would have
        // passed.
        QTest::newRow("no time passed, or time went back")
            << QList<Reading>{{"k", 1000, 5.0, none},
                              {"k", 2000, 5.0, none},
                              {"k", 3000, 4.0, none},
                              {"k", 4000, 5.0, 1000.0}};
        QTest::newRow("keys are separate and case-sensitive")
            << QList<Reading>{{"net/en0/rx", 100, 1.0, none},
                              {"net/EN0/rx", 900, 1.5, none},
                              {"net/en0/rx", 300, 2.0, 200.0},
                              {"net/EN0/rx", 1900, 2.5, 1000.0}};
        // The difference of 615 must be taken in integers: doubles of this size lie 2048 apart, so
        // converting before subtracting would lose it.
        QTest::newRow("counters beyond 2^53 keep their exact difference") << QList<Reading>{
            {"k", 18446744073709551000ULL, 1.0, none}, {"k", 18446744073709551615ULL, 2.0, 615.0}};
        // The first prune keeps en0, just updated; the second follows an update of en1 alone, so
        // en0 goes. Afterwards en1 still has its base from second 2.0: (300 - 100) / 1 s = 200.
        QTest::newRow("pruned when not updated, first sight again afterwards")
            << QList<Reading>{{"net/en0/rx", 100, 1.0, none, true},
                              {"net/en1/rx", 100, 2.0, none, true}, // en0 not updated: forgotten
                              {"net/en0/rx", 200, 3.0, none},
                              {"net/en1/rx", 300, 3.0, 200.0}};
        QTest::newRow("an update between prunes keeps the counter")
            << QList<Reading>{{"k", 100, 1.0, none, true},
                              {"k", 200, 2.0, 100.0, true},
                              {"k", 400, 3.0, 200.0, true}};
    }

    void update()
    {
        QFETCH(QList<Reading>, readings);
        CounterRates rates;
        for (int i = 0; i < readings.size(); ++i) {
            const Reading& r = readings.at(i);
            const std::optional<double> rate =
                rates.update(QString::fromLatin1(r.key), r.value, r.nowSec, 1.0);
            // Presence is compared first, so neither optional is read while empty. The message is
            // the index of the reading, since one row checks several.
            QVERIFY2(rate.has_value() == r.expected.has_value(), qPrintable(QString::number(i)));
            if (rate)
                QCOMPARE(*rate, *r.expected);
            if (r.pruneAfter)
                rates.prune();
        }
    }

    void scaleMultipliesTheRate()
    {
        CounterRates rates;
        rates.update(QStringLiteral("k"), 10, 0.0, 512.0);
        // (20 - 10) / 2 s = 5 per second, times 512 = 2560. The base read at second 0.0 counts
        // like any other.
        QCOMPARE(rates.update(QStringLiteral("k"), 20, 2.0, 512.0), std::optional<double>(2560.0));
    }

    void pruneTwiceWithoutUpdateForgetsEverything()
    {
        CounterRates rates;
        rates.update(QStringLiteral("a"), 1, 1.0, 1.0);
        rates.update(QStringLiteral("b"), 1, 1.0, 1.0);
        // Both counters were updated since the table was made, so this prune keeps them and starts
        // a new round; with no update in that round, the next one empties the table.
        rates.prune();
        QCOMPARE(rates.size(), 2);
        rates.prune();
        QCOMPARE(rates.size(), 0);
    }

    // Numbered counters of one name: each its own rate, apart from the
    // string keys, reset and pruned like them.
    void numberedCountersAreSeparate()
    {
        CounterRates rates;
        const QString sda = QStringLiteral("sda");
        QCOMPARE(rates.update(sda, key(1), 1000, 1.0, 1.0), std::nullopt);
        QCOMPARE(rates.update(sda, key(2), 50, 1.0, 1.0), std::nullopt);
        QCOMPARE(rates.update(sda, 1000, 1.0, 1.0), std::nullopt); // the plain key "sda"
        QCOMPARE(rates.update(QStringLiteral("sdb"), key(1), 7, 1.0, 1.0), std::nullopt);
        QCOMPARE(rates.size(), 4);
        rates.prune();

        // (3000 - 1000) / 2 s = 1000, times 512 = 512000. The scale comes from this call, as the
        // first reading was given with 1.0.
        QCOMPARE(rates.update(sda, key(1), 3000, 3.0, 512.0), std::optional<double>(512000.0));
        QCOMPARE(rates.update(sda, key(2), 40, 3.0, 1.0), std::nullopt); // went back
        QCOMPARE(rates.update(sda, 5000, 3.0, 1.0), std::optional<double>(2000.0));
        rates.prune(); // sdb was not updated: forgotten
        // Counter 2 of sda got no rate in this round but was updated, and that is enough to keep
        // it.
        QCOMPARE(rates.size(), 3);
        QCOMPARE(rates.update(QStringLiteral("sdb"), key(1), 9, 4.0, 1.0), std::nullopt);
        QCOMPARE(rates.update(sda, key(2), 60, 4.0, 1.0), std::optional<double>(20.0));
    }

    // Hundreds of names, their counters one after another as a collector
    // updates them, the table growing meanwhile: each counter keeps its own
    // rate, and a name seen again after others finds its counters.
    void manyNamesKeepTheirCounters()
    {
        CounterRates rates;
        QStringList names;
        for (int i = 0; i < 300; ++i)
            names.append(QStringLiteral("dev%1").arg(i));
        for (const QString& name : names) {
            for (int counter = 1; counter <= 3; ++counter)
                QCOMPARE(rates.update(name, key(counter), 1000, 1.0, 1.0), std::nullopt);
        }
        QCOMPARE(rates.size(), 900);
        rates.prune();
        // Backwards, and every name's counters in turn with another's between.
        for (qsizetype i = names.size() - 1; i > 0; i -= 2) {
            // The index i runs over the odd numbers from 299 down to 1 and i - 1 is the even name
            // beside it, so the pairs reach all 300 names while the name changes with each call.
            for (int counter = 1; counter <= 3; ++counter) {
                QCOMPARE(
                    rates.update(names.at(i), key(counter), 1000 + quint64(i * counter), 2.0, 1.0),
                    std::optional<double>(double(i * counter)));
                QCOMPARE(rates.update(names.at(i - 1), key(counter), 1000, 2.0, 1.0),
                         std::optional<double>(0.0));
            }
        }
        rates.prune();
        QCOMPARE(rates.size(), 900);
        // Only the odd names' second counter is updated: the rest is forgotten.
        for (qsizetype i = 1; i < names.size(); i += 2)
            rates.update(names.at(i), key(2), 5000, 3.0, 1.0);
        rates.prune();
        QCOMPARE(rates.size(), 150);
        // Counter 1 is gone although counter 2 of the same name lives on: pruning goes by counter,
        // not by name.
        QCOMPARE(rates.update(names.at(1), key(1), 9000, 4.0, 1.0), std::nullopt);
        QCOMPARE(rates.update(names.at(1), key(2), 5004, 4.0, 1.0), std::optional<double>(4.0));
        QCOMPARE(rates.update(names.at(0), key(2), 9000, 4.0, 1.0), std::nullopt);
    }

    // Forgetting some counters must keep every other one, however the names
    // fall in the table: erasing from it may move an entry already passed.
    // Many tables of different names, so that such a move surely happens.
    void pruneKeepsEveryTouchedCounter()
    {
        for (int round = 0; round < 400; ++round) {
            CounterRates rates;
            QStringList names;
            // Tables hold 64 to 127 names with two entries each, one numbered and one under a
            // plain string key, so both kinds are pruned at many sizes.
            for (int i = 0; i < 64 + round % 64; ++i)
                names.append(QStringLiteral("r%1dev%2").arg(round).arg(i));
            for (const QString& name : names) {
                rates.update(name, key(1), 1000, 1.0, 1.0);
                rates.update(QStringLiteral("key/") + name, 1000, 1.0, 1.0);
            }
            rates.prune();
            // Every third name, numbered and keyed, is not reported again.
            int kept = 0;
            for (qsizetype i = 0; i < names.size(); ++i) {
                if (i % 3 == 0)
                    continue;
                rates.update(names.at(i), key(1), 2000, 2.0, 1.0);
                rates.update(QStringLiteral("key/") + names.at(i), 2000, 2.0, 1.0);
                kept += 2;
            }
            rates.prune();
            QCOMPARE(rates.size(), kept);
            // Starting at 1 in steps of 3 meets names that were updated, not the skipped multiples
            // of 3. The rate (2500 - 2000) / 1 s = 500 shows that an entry kept its last reading,
            // which the count alone would not.
            for (qsizetype i = 1; i < names.size(); i += 3)
                QCOMPARE(rates.update(names.at(i), key(1), 2500, 3.0, 1.0),
                         std::optional<double>(500.0));
        }
    }

    void busyPercent_data()
    {
        QTest::addColumn<quint64>("prevTotal");
        QTest::addColumn<quint64>("prevIdle");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<quint64>("idle");
        QTest::addColumn<double>("expected"); // NaN: no value

        const double none = std::nan("");
        // Total grew by 100 and idle by 20, so 80 of 100 were busy.
        QTest::newRow("80 busy") << quint64(100) << quint64(50) << quint64(200) << quint64(70)
                                 << 80.0;
        QTest::newRow("one core 25")
            << quint64(1000) << quint64(600) << quint64(1200) << quint64(750) << 25.0;
        QTest::newRow("total did not grow")
            << quint64(100) << quint64(50) << quint64(100) << quint64(60) << none;
        QTest::newRow("total went back")
            << quint64(100) << quint64(50) << quint64(90) << quint64(50) << none;
        // Idle fell by 10 while total grew by 100; taken at face value that would be 110 percent
        // busy, so no value is given.
        QTest::newRow("idle went back")
            << quint64(100) << quint64(50) << quint64(200) << quint64(40) << none;
        // Here idle did grow, just further than total, and the result is held at 0 instead of
        // being dropped.
        QTest::newRow("idle grew more than total: 0")
            << quint64(0) << quint64(0) << quint64(100) << quint64(150) << 0.0;
        QTest::newRow("all idle") << quint64(10) << quint64(5) << quint64(20) << quint64(15) << 0.0;
        QTest::newRow("all busy") << quint64(10) << quint64(5) << quint64(20) << quint64(5)
                                  << 100.0;
    }

    void busyPercent()
    {
        QFETCH(quint64, prevTotal);
        QFETCH(quint64, prevIdle);
        QFETCH(quint64, total);
        QFETCH(quint64, idle);
        QFETCH(double, expected);
        const std::optional<double> pct = metrics::busyPercent(prevTotal, prevIdle, total, idle);
        // A column of plain doubles cannot be empty, so NaN in the row is turned back into "no
        // value" here.
        QCOMPARE(pct.has_value(), !std::isnan(expected));
        if (pct)
            QCOMPARE(*pct, expected);
    }
};

QTEST_APPLESS_MAIN(TestCounterRates)
#include "tst_counterrates.moc"
