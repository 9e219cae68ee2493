/*
 * Checks that the count of the process's open descriptors stays exact while listing them is cheap,
 * and that listing stops once many connections are held. In the first two tests a lambda takes the
 * place of the system's listing, so the test controls the numbers and can count the calls; the
 * last test lists the real process and runs on Linux only.
 */
#include "app/opendescriptors.h"
#include "app/processfigures.h"

#include <QtTest>

#include <unistd.h>

using app::OpenDescriptorCount;

class TestOpenDescriptors : public QObject
{
    Q_OBJECT

private slots:
    // Beside few connections every count is a listing; beside many, the
    // connections counted and the rest as last listed, with no listing.
    void listsOnlyWhileItIsCheap()
    {
        int listings = 0;
        quint64 others = 20;
        qint64 connections = 10;
        OpenDescriptorCount count([&]() -> std::optional<quint64> {
            ++listings;
            return others + quint64(connections);
        });
        QCOMPARE(count.count(connections), std::optional<quint64>(30));
        others = 21;
        QCOMPARE(count.count(connections), std::optional<quint64>(31));
        QCOMPARE(listings, 2);

        connections = 10000;
        // This call gives 10021 whether it lists (21 + 10000) or reuses the others from the last
        // listing (31 - 10 = 21), so the listings are noted only after it.
        QCOMPARE(count.count(connections), std::optional<quint64>(10021));
        const int listedBeforeCrowd = listings;
        // Even 300 connections count as many here, while 10 and 3 do not.
        for (qint64 held : {10000, 12000, 300, 15000}) {
            connections = held;
            QCOMPARE(count.count(connections), std::optional<quint64>(21 + quint64(held)));
        }
        QCOMPARE(listings, listedBeforeCrowd);

        // Few again: listed again, and what changed meanwhile is seen.
        others = 25;
        connections = 3;
        QCOMPARE(count.count(connections), std::optional<quint64>(28));
        QCOMPARE(listings, listedBeforeCrowd + 1);
    }

    void unknownWhereTheSystemDoesNotTell()
    {
        OpenDescriptorCount count([] { return std::optional<quint64>(); });
        QCOMPARE(count.count(0), std::optional<quint64>());
        QCOMPARE(count.count(100000), std::optional<quint64>());
    }

    // The listing sees a descriptor opened and closed.
    void listingFollowsTheProcess()
    {
#ifndef Q_OS_LINUX
        QSKIP("listed through /proc on Linux only here");
#endif
        const std::optional<quint64> before = app::listOpenDescriptors();
        // Standard input, output and error are expected to be open.
        QVERIFY(before && *before >= 3);
        int ends[2] = {-1, -1};
        QCOMPARE(::pipe(ends), 0);
        QCOMPARE(app::listOpenDescriptors(), std::optional<quint64>(*before + 2));
        ::close(ends[0]);
        ::close(ends[1]);
        QCOMPARE(app::listOpenDescriptors(), before);
    }
};

QTEST_GUILESS_MAIN(TestOpenDescriptors)
#include "tst_opendescriptors.moc"
