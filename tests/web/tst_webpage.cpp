#include <QFile>
#include <QRegularExpression>
#include <QtTest>

// The page as linked into the agent: there, whole, small, and asking for
// nothing that is not already in it.
class TestWebPage : public QObject
{
    Q_OBJECT

private:
    QByteArray page;

private slots:
    void initTestCase()
    {
        QFile file(QStringLiteral(":/web/index.html"));
        QVERIFY2(file.open(QIODevice::ReadOnly), "the page is not linked in as a resource");
        page = file.readAll();
    }

    void isOneWholeDocumentWithinItsWeight()
    {
        QVERIFY(page.startsWith("<!doctype html>"));
        QVERIFY(page.trimmed().endsWith("</html>"));
        QVERIFY(page.contains("<meta charset=\"utf-8\">"));
        // HTML, CSS and JavaScript together.
        QVERIFY2(page.size() <= 64 * 1024, qPrintable(QString::number(page.size())));
    }

    void refersToNothingOutside_data()
    {
        QTest::addColumn<QString>("pattern");
        // The page writes "ws://" and "wss://" itself, followed by location.host
        // in code: a scheme followed by a host name is what must not be there.
        QTest::newRow("absolute URL") << "(https?|wss?|ftp)://[^\"'\\s]";
        QTest::newRow("scheme-relative URL") << "(src|href|action)\\s*=\\s*[\"']?//";
        QTest::newRow("script file") << "<script[^>]*\\ssrc\\s*=";
        QTest::newRow("style sheet file") << "<link[^>]*rel\\s*=\\s*[\"']?stylesheet";
        QTest::newRow("CSS import or remote url()") << "@import|url\\(\\s*[\"']?(?!data:)";
        QTest::newRow("frame") << "<i?frame";
        QTest::newRow("requests of its own") << "\\bfetch\\(|XMLHttpRequest|\\bimport\\(|"
                                                "importScripts|new\\s+Worker|sendBeacon";
    }

    void refersToNothingOutside()
    {
        QFETCH(QString, pattern);
        const QRegularExpression expression(pattern, QRegularExpression::CaseInsensitiveOption);
        QVERIFY(expression.isValid());
        const QRegularExpressionMatch match = expression.match(QString::fromUtf8(page));
        QVERIFY2(!match.hasMatch(), qPrintable(match.captured()));
    }
};

QTEST_GUILESS_MAIN(TestWebPage)
#include "tst_webpage.moc"
