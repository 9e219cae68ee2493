// The dashboard page's weight as the agent serves it: HTML, CSS and
// JavaScript together, and each part on its own.
#include "benchfigures.h"

#include <QCoreApplication>
#include <QFile>

namespace {

// Bytes between each opening tag and its closing tag.
qsizetype innerBytes(const QByteArray& page, const QByteArray& open, const QByteArray& close)
{
    qsizetype total = 0;
    for (qsizetype from = page.indexOf(open); from >= 0; from = page.indexOf(open, from)) {
        const qsizetype start = page.indexOf('>', from) + 1;
        const qsizetype end = page.indexOf(close, start);
        if (start <= 0 || end < 0)
            break;
        total += end - start;
        from = end;
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QFile file(QStringLiteral(":/web/index.html"));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_pageweight: the page is not linked in\n");
        return 1;
    }
    const QByteArray page = file.readAll();
    const qsizetype css = innerBytes(page, "<style", "</style>");
    const qsizetype js = innerBytes(page, "<script", "</script>");

    BenchFigures figures(QStringLiteral("bench_pageweight"));
    figures.add(QStringLiteral("page_total"), page.size() / 1024.0, QStringLiteral("KiB"),
                QStringLiteral("<= 64"), QStringLiteral("HTML, CSS and JavaScript, uncompressed"));
    figures.add(QStringLiteral("page_html"), (page.size() - css - js) / 1024.0,
                QStringLiteral("KiB"));
    figures.add(QStringLiteral("page_css"), css / 1024.0, QStringLiteral("KiB"));
    figures.add(QStringLiteral("page_js"), js / 1024.0, QStringLiteral("KiB"));
    // zlib at its best, near what a gzip-compressing proxy would send.
    figures.add(QStringLiteral("page_compressed"), (qCompress(page, 9).size() - 4) / 1024.0,
                QStringLiteral("KiB"), QString(), QStringLiteral("zlib -9, for comparison"));
    figures.print();
    return page.size() <= 64 * 1024 ? 0 : 1;
}
