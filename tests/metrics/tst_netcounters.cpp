/*
 * Feeds pairs of interface counter readings to countNetwork and checks the rates and totals it
 * puts in the sample. Readings and expected totals are lists of eight numbers in one fixed order:
 * counters() turns a list into input and totalsOf() reads the sample back into one, so a swapped
 * member shows as a mismatch. What is remembered between readings lives in a CounterRates and a
 * CounterTotals that the caller passes in, so each test makes its own pair and hands it to every
 * call, with the time going forward.
 */
#include "metrics/netcounters.h"

#include <QtTest>

#include <cmath>

using metrics::NetCounters;
using metrics::NetSample;

namespace {

// rxBytes, rxPackets, rxErrs, rxDrop, txBytes, txPackets, txErrs, txDrop;
// -1: not reported (or, for a total, empty).
using Counts = QList<qint64>;

// The list must hold eight numbers. Only rxDrop, txErrs and txDrop may be -1, which leaves the
// member unset; the other five are converted unchecked, and -1 there would become the largest
// quint64.
NetCounters counters(const Counts& c)
{
    NetCounters n;
    n.rxBytes = quint64(c.at(0));
    n.rxPackets = quint64(c.at(1));
    n.rxErrs = quint64(c.at(2));
    if (c.at(3) >= 0)
        n.rxDrop = quint64(c.at(3));
    n.txBytes = quint64(c.at(4));
    n.txPackets = quint64(c.at(5));
    if (c.at(6) >= 0)
        n.txErrs = quint64(c.at(6));
    if (c.at(7) >= 0)
        n.txDrop = quint64(c.at(7));
    return n;
}

Counts totalsOf(const NetSample& net)
{
    Counts list;
    for (const std::optional<quint64>& total :
         {net.rxBytesTotal, net.rxPacketsTotal, net.rxErrsTotal, net.rxDropTotal, net.txBytesTotal,
          net.txPacketsTotal, net.txErrsTotal, net.txDropTotal})
        list << (total ? qint64(*total) : -1);
    return list;
}

} // namespace

// An interface's rates and totals, as both collectors count them.
class TestNetCounters : public QObject
{
    Q_OBJECT

private slots:
    void twoReadings_data()
    {
        QTest::addColumn<Counts>("first");
        QTest::addColumn<Counts>("second"); // two seconds later
        QTest::addColumn<Counts>("totals"); // after the second
        QTest::addColumn<double>("rxRate");
        QTest::addColumn<double>("txRate"); // NaN: no value

        const qint64 k32 = qint64(1) << 32;
        QTest::newRow("each counter in its own member")
            << Counts{100, 2, 3, 4, 500, 6, 7, 8} << Counts{300, 12, 13, 14, 1500, 16, 17, 18}
            << Counts{300, 12, 13, 14, 1500, 16, 17, 18} << 100.0 << 500.0;
        QTest::newRow("what the system does not report stays empty")
            << Counts{100, 2, 3, -1, 500, 6, -1, -1} << Counts{300, 12, 13, -1, 1500, 16, -1, -1}
            << Counts{300, 12, 13, -1, 1500, 16, -1, -1} << 100.0 << 500.0;
        // Received bytes go from 100 below 2^32 to 100, so 200 were added and the total is 2^32 +
        // 100. The total carries on, but no rate is given for that step. Sent bytes stay at 0,
        // which is a rate of 0.0 and not an empty one.
        QTest::newRow("a 32-bit counter carries on past its wrap")
            << Counts{k32 - 100, 0, 0, 0, 0, k32 - 1, 0, 0} << Counts{100, 0, 0, 0, 0, 9, 0, 0}
            << Counts{k32 + 100, 0, 0, 0, 0, k32 + 9, 0, 0} << std::nan("") << 0.0;
        // The first reading, 2^34, is too large for a 32-bit counter, so the drop to 50 can't be a
        // wrap and the total becomes 50.
        QTest::newRow("a counter that starts again, starts its total again")
            << Counts{k32 * 4, 0, 0, 0, 0, 0, 0, 0} << Counts{50, 0, 0, 0, 0, 0, 0, 0}
            << Counts{50, 0, 0, 0, 0, 0, 0, 0} << std::nan("") << 0.0;
    }

    void twoReadings()
    {
        QFETCH(Counts, first);
        QFETCH(Counts, second);
        QFETCH(Counts, totals);
        QFETCH(double, rxRate);
        QFETCH(double, txRate);

        metrics::CounterRates rates;
        metrics::CounterTotals kept;
        NetSample net;
        net.name = QStringLiteral("eth0");
        metrics::countNetwork(net, counters(first), 10.0, rates, kept);
        QCOMPARE(net.rxBytesPerS, std::nullopt);
        QCOMPARE(net.txBytesPerS, std::nullopt);
        QCOMPARE(totalsOf(net), first);

        // A fresh sample, so that a value left from the first reading can't pass for one of the
        // second; only rates and kept carry over.
        net = NetSample{};
        net.name = QStringLiteral("eth0");
        metrics::countNetwork(net, counters(second), 12.0, rates, kept);
        QCOMPARE(totalsOf(net), totals);
        // NaN is unequal even to itself, so it is turned into an empty optional before the
        // comparison.
        const auto rate = [](double want) {
            return std::isnan(want) ? std::optional<double>() : std::optional<double>(want);
        };
        QCOMPARE(net.rxBytesPerS, rate(rxRate));
        QCOMPARE(net.txBytesPerS, rate(txRate));
    }

    // Another interface, and a disk's counters under the same name and
    // their own numbers, are counted apart.
    void keptApartByNameAndNumber()
    {
        metrics::CounterRates rates;
        metrics::CounterTotals kept;
        const auto count = [&](const char* name, qint64 bytes, double now) {
            NetSample net;
            net.name = QString::fromLatin1(name);
            metrics::countNetwork(net, counters({bytes, 0, 0, 0, bytes, 0, 0, 0}), now, rates,
                                  kept);
            return net;
        };
        count("eth0", 1000, 1.0);
        count("eth1", 5000, 1.0);
        // The first disk reading under "eth0" has no rate and a total of 7, although the same
        // stores already hold 1000 bytes for the interface of that name.
        QCOMPARE(rates.update(QStringLiteral("eth0"), metrics::kDiskReadRate, 7, 1.0, 1.0),
                 std::nullopt);
        QCOMPARE(kept.carry(QStringLiteral("eth0"), metrics::kDiskReadTotal, 7,
                            metrics::CounterTotals::Lower::Hold),
                 quint64(7));
        const NetSample eth0 = count("eth0", 1100, 2.0);
        QCOMPARE(eth0.rxBytesPerS, std::optional<double>(100.0));
        QCOMPARE(eth0.rxBytesTotal, std::optional<quint64>(1100));
        QCOMPARE(count("eth1", 5300, 2.0).txBytesPerS, std::optional<double>(300.0));
    }
};

QTEST_APPLESS_MAIN(TestNetCounters)
#include "tst_netcounters.moc"
