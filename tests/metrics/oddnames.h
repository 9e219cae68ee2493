#pragma once

#include <QString>
#include <QtTest>

// Names as a system may hand them over, each in a row of the column "name":
// the text the writers must escape exactly as Qt's encoder does.
namespace examples {

inline void addOddNameRows()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("plain") << QStringLiteral("nvme0n1");
    QTest::newRow("quote and backslash") << QStringLiteral("a\"b\\c");
    QTest::newRow("controls") << QStringLiteral("t\tn\nr\rb\bf\f\x01\x1f");
    QTest::newRow("NUL") << QString(QChar(u'\0')) + u'x';
    QTest::newRow("DEL") << QStringLiteral("x\x7fy");
    QTest::newRow("slash") << QStringLiteral("/mnt/a b");
    QTest::newRow("accents") << QStringLiteral("Données");
    QTest::newRow("CJK") << QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac");
    QTest::newRow("emoji") << QString::fromUtf8("\xf0\x9f\x92\xbe disk");
    QTest::newRow("lone high surrogate") << QString(QChar(char16_t(0xd83d))) + u'x';
    QTest::newRow("lone low surrogate") << QString(QChar(char16_t(0xdc00)));
    QTest::newRow("U+FFFF") << QString(QChar(char16_t(0xffff)));
    QTest::newRow("line separator") << QString(QChar(char16_t(0x2028)));
}

} // namespace examples
