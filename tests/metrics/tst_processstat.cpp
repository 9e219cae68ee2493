/*
 * Checks parseProcessStat against one-line process records, both recorded and made up. Each row
 * pairs a raw line with the text that describe() makes of the expected result, and lines() parses
 * the line, describes it and compares the two. Because the comparison is on text, a refused line
 * ("-") and a parsed one go through the same check. The rows cover real layouts first, then
 * awkward names, then lines that must be refused as a whole.
 */
#include "metrics/processstat.h"

#include <QTest>

using metrics::proc::parseProcessStat;
using metrics::proc::ProcessStat;

namespace {

// A result written out as text, so a failing row shows every field at once.
QByteArray describe(const std::optional<ProcessStat>& stat)
{
    // A parsed result starts with "[", so "-" cannot be mistaken for one, not even for a process
    // with an empty name.
    if (!stat)
        return "-";
    return QByteArray("[" + stat->name + "] ") + stat->state + ' ' +
           QByteArray::number(stat->parentPid) + " u" + QByteArray::number(stat->userTicks) + " s" +
           QByteArray::number(stat->systemTicks) + " t" + QByteArray::number(stat->threads) + " @" +
           QByteArray::number(stat->startTicks) + " v" + QByteArray::number(stat->virtualBytes) +
           " r" + QByteArray::number(stat->residentPages);
}

} // namespace

class TestProcessStat : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
};

void TestProcessStat::lines_data()
{
    // The line is kept as bytes, with or without a final newline; the recorded rows have both
    // forms.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expected");

    // Recorded on Debian 12 (kernel 6.1): a shell, an init that is no
    // systemd, a process while it ran, a kernel thread and a zombie.
    QTest::newRow("bash") << QByteArray("1588 (bash) S 1587 1588 1588 0 -1 4194560 15637 "
                                        "29118572 0 204 2 8 40426 6843 20 0 1 0 2423 5570560 "
                                        "1012 18446744073709551615 93879655366656 "
                                        "93879656156061 140728594764336 0 0 0 65536 4 "
                                        "1132560123 1 0 0 17 7 0 0 0 0 0 93879656389360 "
                                        "93879656437604 93880728121344 140728594766515 "
                                        "140728594766530 140728594766530 140728594767850 0\n")
                          << QByteArray("[bash] S 1587 u2 s8 t1 @2423 v5570560 r1012");
    // The nice value here is -10. Only the start row below refuses a minus sign, so a sign in a
    // field that is not reported must not spoil the line.
    QTest::newRow("init") << QByteArray("1 (process_api) S 0 0 0 0 -1 4194560 30741 31430662 0 "
                                        "1155 45 413 43092 14335 10 -10 61 0 25 96919552 3943 "
                                        "18446744073709551615 1 1 0 0 0 0 0 4096 1256 0 0 0 17 "
                                        "0 0 0 0 0 0 0 0 0 0 0 0 0 0")
                          << QByteArray("[process_api] S 0 u45 s413 t61 @25 v96919552 r3943");
    QTest::newRow("running") << QByteArray("29554 (cat) R 29547 29547 1588 0 -1 4194304 102 0 0 "
                                           "0 0 0 0 0 20 0 1 0 89411 3133440 389 "
                                           "18446744073709551615 94752471310336 "
                                           "94752471330217 140731089403280 0 0 0 0 0 0 0 0 0 "
                                           "17 2 0 0 0 0 0 94752471346224 94752471347840 "
                                           "94752636571648 140731089410202 140731089410222 "
                                           "140731089410222 140731089412075 0")
                             << QByteArray("[cat] R 29547 u0 s0 t1 @89411 v3133440 r389");
    // The name holds a slash, and a size and resident count of 0 are valid figures, not a reason
    // to refuse the line.
    QTest::newRow("kernel thread")
        << QByteArray("15 (ksoftirqd/1) S 2 0 0 0 -1 69238848 0 0 0 0 0 1503 0 0 20 0 1 0 3 0 0 "
                      "18446744073709551615 0 0 0 0 0 0 0 2147483647 0 0 0 0 17 1 0 0 0 0 0 0 0 "
                      "0 0 0 0 0 0")
        << QByteArray("[ksoftirqd/1] S 2 u0 s1503 t1 @3 v0 r0");
    // A zombie has no memory left but keeps its CPU ticks and start time, so it still gives a full
    // result.
    QTest::newRow("zombie") << QByteArray("4242 (sh) Z 4240 4242 4240 0 -1 4227084 40 0 0 0 1 0 0 "
                                          "0 20 0 1 0 9133 0 0 18446744073709551615 0 0 0 0 0 "
                                          "0 0 0 65538 0 0 0 17 3 0 0 0 0 0 0 0 0 0 0 0 0 9")
                            << QByteArray("[sh] Z 4240 u1 s0 t1 @9133 v0 r0");

    // A command is whatever the program named itself: blanks, parentheses
    // and a closing parenthesis followed by what looks like fields.
    const QByteArray tail = " S 1 7 7 0 -1 0 0 0 0 0 11 22 0 0 20 0 3 0 500 4096 9 0 0";
    // The name runs from the first opening parenthesis to the last closing one, so the inner pair
    // stays part of it.
    QTest::newRow("blanks and parentheses")
        << QByteArray("7 (my (odd) name)") + tail
        << QByteArray("[my (odd) name] S 1 u11 s22 t3 @500 v4096 r9");
    // Stopping at the first closing parenthesis would give the name "x", state R and parent 1, and
    // shift the later fields. Searching from the end finds the real state S.
    QTest::newRow("a parenthesis and fields in the name")
        << QByteArray("7 (x) R 1 2 3)") + tail
        << QByteArray("[x) R 1 2 3] S 1 u11 s22 t3 @500 v4096 r9");
    // An empty name is still a name: the result is "[]" with all its figures, not "-".
    QTest::newRow("empty name") << QByteArray("7 ()") + tail
                                << QByteArray("[] S 1 u11 s22 t3 @500 v4096 r9");

    // Lines that cannot be read.
    QTest::newRow("empty") << QByteArray() << QByteArray("-");
    QTest::newRow("no parentheses") << QByteArray("7 x S 1 7 7 0") << QByteArray("-");
    // The line stops at 4096, the virtual size. One missing figure refuses the whole line; no
    // partly filled result comes back.
    QTest::newRow("ends before the resident size")
        << QByteArray("7 (x) S 1 7 7 0 -1 0 0 0 0 0 11 22 0 0 20 0 3 0 500 4096")
        << QByteArray("-");
    // Unlike the counters in the other proc parsers, an unreadable figure does not count as 0
    // here.
    QTest::newRow("a word for utime")
        << QByteArray("7 (x) S 1 7 7 0 -1 0 0 0 0 0 eleven 22 0 0 20 0 3 0 500 4096 9")
        << QByteArray("-");
    QTest::newRow("a negative start")
        << QByteArray("7 (x) S 1 7 7 0 -1 0 0 0 0 0 11 22 0 0 20 0 3 0 -500 4096 9")
        << QByteArray("-");
    // The state must be a single character; "SR" is not cut down to "S".
    QTest::newRow("a state of two letters")
        << QByteArray("7 (x) SR 1 7 7 0 -1 0 0 0 0 0 11 22 0 0 20 0 3 0 500 4096 9")
        << QByteArray("-");
    QTest::newRow("nothing after the name") << QByteArray("7 (x)") << QByteArray("-");
}

void TestProcessStat::lines()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, expected);
    QCOMPARE(describe(parseProcessStat(line)), expected);
}

QTEST_APPLESS_MAIN(TestProcessStat)
#include "tst_processstat.moc"
