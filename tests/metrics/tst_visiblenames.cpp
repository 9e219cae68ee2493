/*
 * Pins how raw name bytes become text and how that text leads back. One set of rows goes through
 * visibleName() and then appendNameBytes(), so a text passes only if it also restores its bytes.
 * Another check joins awkward names in pairs and looks for two that share a text. The remaining
 * slots cover literalName(), and withVisibleControls(), which takes text already decoded. Qt Test
 * feeds a slot from the one named the same plus _data, so such a pair has to be renamed together.
 */
#include "metrics/visiblenames.h"

#include <QSet>
#include <QtTest>

using metrics::appendNameBytes;
using metrics::visibleName;
using metrics::withVisibleControls;

namespace {

QByteArray bytesOf(const QString& text)
{
    QByteArray bytes;
    appendNameBytes(bytes, text);
    return bytes;
}

} // namespace

class TestVisibleNames : public QObject
{
    Q_OBJECT

private slots:
    void visibleName_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");

        // UTF-8 that reads as no escape: the text as it is, controls included.
        QTest::newRow("ascii") << QByteArray("eth0") << "eth0";
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("utf-8") << QByteArray("/media/J\xc3\xbcrgen/\xe2\x82\xac \xf0\x9f\x98\x80")
                               << QString::fromUtf8(
                                      "/media/J\xc3\xbcrgen/\xe2\x82\xac \xf0\x9f\x98\x80");
        QTest::newRow("escape and newline stay for each output to write")
            << QByteArray("\x1b[31mR\n") << "\x1b[31mR\n";
        // The length is given because the constructor would otherwise stop at the zero byte and
        // test just "a".
        QTest::newRow("nul") << QByteArray("a\0b", 3)
                             << QString(QStringLiteral("a") + QChar(0) + u'b');
        QTest::newRow("replacement character itself")
            << QByteArray("\xef\xbf\xbdq") << QString::fromUtf8("\xef\xbf\xbdq");
        // The literal is split because a hex escape in C++ takes in every hex digit that follows,
        // and the "e" of eth0 is one.
        QTest::newRow("byte order mark at the start") << QByteArray("\xef\xbb\xbf"
                                                                    "eth0")
                                                      << QString(QChar(0xfeff)) + "eth0";
        // An escape is \x and two lower-case hex digits. Here the x meets a backslash, a g, or the
        // end after one digit, so the backslashes stay as they are.
        QTest::newRow("backslashes that read as no escape")
            << QByteArray("C:\\x\\0\\\\ \\xg1 \\x1") << "C:\\x\\0\\\\ \\xg1 \\x1";
        QTest::newRow("upper-case digits are no escape") << QByteArray("\\xFF") << "\\xFF";

        // Not UTF-8: each such byte as \xHH, and then every backslash doubled.
        QTest::newRow("byte ff") << QByteArray("\xffq") << "\\xffq";
        QTest::newRow("byte fe") << QByteArray("\xfeq") << "\\xfeq";
        QTest::newRow("mount point with ff and a newline")
            << QByteArray("/mnt/a\xff\nb") << "/mnt/a\\xff\nb";
        QTest::newRow("cut-off sequence, byte by byte") << QByteArray("x\xe2\x82") << "x\\xe2\\x82";
        QTest::newRow("continuation byte alone") << QByteArray("e\x80th") << "e\\x80th";
        // c0 80 and c1 bf are two-byte spellings of U+0000 and U+007F, which UTF-8 forbids;
        // decoding them would give texts that lead back to 00 and 7f instead.
        QTest::newRow("overlong form") << QByteArray("\xc0\x80\xc1\xbf") << "\\xc0\\x80\\xc1\\xbf";
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << "\\xed\\xa0\\x80";
        QTest::newRow("beyond U+10FFFF")
            << QByteArray("\xf4\x90\x80\x80") << "\\xf4\\x90\\x80\\x80";
        QTest::newRow("lead byte f5") << QByteArray("\xf5") << "\\xf5";
        QTest::newRow("last code point") << QByteArray("\xf4\x8f\xbf\xbf\xff")
                                         << QString::fromUtf8("\xf4\x8f\xbf\xbf") + "\\xff";
        QTest::newRow("byte order mark after a broken byte")
            << QByteArray("\xff\xef\xbb\xbf") << QString(QStringLiteral("\\xff") + QChar(0xfeff));
        // The broken byte doubles the backslashes on both sides of it. Read from the left, the
        // three backslashes before xff are one pair, meaning a backslash, and one that opens the
        // escape.
        QTest::newRow("backslash beside a broken byte")
            << QByteArray("a\\\xff\\b") << "a\\\\\\xff\\\\b";

        // UTF-8 that reads as an escape: its backslashes doubled.
        QTest::newRow("the text of byte ff") << QByteArray("\\xffq") << "\\\\xffq";
        QTest::newRow("the text of a doubled backslash")
            << QByteArray("\\\\xffq") << "\\\\\\\\xffq";
        QTest::newRow("escape at the very end") << QByteArray("a\\\\x00") << "a\\\\\\\\x00";
    }

    void visibleName()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        // The slot hides the function of the same name inside this class, so the namespace has to
        // be written out.
        QCOMPARE(metrics::visibleName(bytes), text);
        // The text leads back to the name's bytes.
        QCOMPARE(bytesOf(text), bytes);
    }

    // Every name of the table, and each name's bytes beside each other's,
    // gives a text of its own.
    void noTwoNamesShareText()
    {
        QList<QByteArray> names;
        // Joining matters because one half can change how the other is written: a lone backslash
        // stays single, but doubles once a name with byte ff follows it.
        for (const char* row : {"\xffq", "\xfeq", "\\xffq", "\\xfeq", "\\\\xffq", "\\\xffq",
                                "\xef\xbf\xbdq", "\\\\", "\\", "\\x", "\\\\x", "\\\\\xff", "q"})
            names.append(QByteArray(row));
        QSet<QString> texts;
        qsizetype count = 0;
        for (const QByteArray& first : names) {
            for (const QByteArray& second : names) {
                texts.insert(metrics::visibleName(first + second));
                ++count;
            }
        }
        QSet<QByteArray> distinct;
        for (const QByteArray& first : names)
            for (const QByteArray& second : names)
                distinct.insert(first + second);
        // Equal sizes mean that no two different byte strings gave one text. The 169 pairs are no
        // measure, since "\" + "\\" and "\\" + "\" are the same three backslashes.
        QCOMPARE(texts.size(), distinct.size());
        QVERIFY(count > distinct.size()); // some pairs are alike: the sets tell
    }

    void literalName_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QByteArray("nginx.service") << "nginx.service";
        QTest::newRow("systemd's escape of a dash")
            << QByteArray("backup@srv-db\\x2d2024.service") << "backup@srv-db\\x2d2024.service";
        QTest::newRow("utf-8 and backslashes")
            << QByteArray("J\xc3\xbcrgen\\\\x") << "J\u00fcrgen\\\\x";
        QTest::newRow("byte order mark kept") << QByteArray("\xef\xbb\xbf"
                                                            "a")
                                              << QString(QChar(0xfeff)) + u'a';
        QTest::newRow("a byte outside UTF-8: as visibleName() writes it")
            << QByteArray("a\\x2d\xff") << "a\\\\x2d\\xff";
    }

    // No way back is checked: text such as \x2d keeps its single backslash here, where
    // visibleName() would double it.
    void literalName()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(metrics::literalName(bytes), text);
    }

    void withVisibleControls_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");

        QTest::newRow("plain") << "eth0"
                               << "eth0";
        QTest::newRow("utf-8 and a no-break space")
            << QString::fromUtf8("wl\xc3\xa4n\xc2\xa0") << QString::fromUtf8("wl\xc3\xa4n\xc2\xa0");
        QTest::newRow("colour") << "\x1b[31mR"
                                << "\\x1b[31mR";
        QTest::newRow("newline, tab, return") << "a\nb\tc\r"
                                              << "a\\x0ab\\x09c\\x0d";
        QTest::newRow("nul and delete") << QString(QChar(0)) + u'\x7f' << "\\x00\\x7f";
        // U+009B is one character but two bytes in UTF-8, c2 9b, and the escapes spell the bytes.
        QTest::newRow("C1 control sequence introducer") << QString(QChar(0x9b)) + "31m"
                                                        << "\\xc2\\x9b31m";
        // Backslashes are not doubled, so text from visibleName() can pass through with its
        // escapes unchanged.
        QTest::newRow("escaped name keeps its escapes") << "\\xffq\n"
                                                        << "\\xffq\\x0a";
    }

    void withVisibleControls()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(metrics::withVisibleControls(text), shown);
    }
};

QTEST_APPLESS_MAIN(TestVisibleNames)
#include "tst_visiblenames.moc"
