/*
 * Reads Prometheus text back into values that tests can compare, and judges it with promtool.
 * seriesOf() keeps name and labels as one raw key, while parseSeries() takes them apart through
 * parseLabels(), which moves a shared offset along the line. promtoolCheck() feeds a text to the
 * tool, and its Lint goes to cleanBesidesKernelNames(), which sorts expected complaints from the
 * rest.
 */
#include "exposition.h"

#include <QProcess>

QMap<QByteArray, double> seriesOf(const QByteArray& text)
{
    QMap<QByteArray, double> series;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // Label values may hold blanks, so the last one splits the line: a{b="c d"} 3 gives the
        // key a{b="c d"} and 3. No timestamp may follow the value.
        const qsizetype space = line.lastIndexOf(' ');
        series.insert(line.left(space), line.mid(space + 1).toDouble());
    }
    return series;
}

namespace {

// The labels between the braces from `at` (just past "{"); false when they
// do not end in "}".
bool parseLabels(const QByteArray& line, qsizetype& at, QMap<QByteArray, QString>& labels)
{
    while (at < line.size() && line.at(at) != '}') {
        const qsizetype equals = line.indexOf("=\"", at);
        if (equals < 0)
            return false;
        const QByteArray name = line.mid(at, equals - at);
        QByteArray value;
        qsizetype i = equals + 2;
        // Inside the quotes a brace or comma is plain text; only an unescaped quote ends the
        // value. A backslash takes the next byte with it, so \" gives a quote and \n a newline.
        for (; i < line.size() && line.at(i) != '"'; ++i) {
            if (line.at(i) == '\\' && i + 1 < line.size()) {
                ++i;
                value += line.at(i) == 'n' ? '\n' : line.at(i);
            } else {
                value += line.at(i);
            }
        }
        if (i >= line.size())
            return false;
        labels.insert(name, QString::fromUtf8(value));
        at = i + 1;
        if (at < line.size() && line.at(at) == ',')
            ++at;
    }
    if (at >= line.size())
        return false;
    ++at; // the closing brace
    return true;
}

} // namespace

QList<ParsedSeries> parseSeries(const QByteArray& text)
{
    QList<ParsedSeries> all;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        ParsedSeries series;
        const qsizetype brace = line.indexOf('{');
        const qsizetype space = line.indexOf(' ');
        qsizetype at = 0;
        if (brace >= 0 && (space < 0 || brace < space)) {
            series.name = line.left(brace);
            at = brace + 1;
            if (!parseLabels(line, at, series.labels))
                continue;
        } else {
            series.name = line.left(space);
            at = space;
        }
        bool ok = false;
        // The first field after the labels is the value, so a timestamp behind it is ignored.
        series.value = line.mid(at).trimmed().split(' ').value(0).toDouble(&ok);
        if (ok)
            all.append(series);
    }
    return all;
}

Lint promtoolCheck(const QString& promtool, const QByteArray& text)
{
    Lint lint;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    if (!process.waitForStarted(10000))
        return lint;
    process.write(text);
    // promtool reads its input to the end, so with the channel left open it would wait until the
    // timeout.
    process.closeWriteChannel();
    lint.ran = process.waitForFinished(30000);
    if (!lint.ran)
        process.kill();
    lint.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    lint.output = process.readAll();
    return lint;
}

bool cleanBesidesKernelNames(const Lint& lint, QByteArray* problems)
{
    if (!lint.ran)
        return false;
    QByteArray rest;
    for (const QByteArray& line : lint.output.split('\n')) {
        const QByteArray problem = line.trimmed();
        // A complaint starts with the metric's name, as in node_memory_MemTotal_bytes. The
        // camelCase one is excused only if that name really has a capital.
        const QByteArray name = problem.left(problem.indexOf(' '));
        const bool kernelName =
            (problem.endsWith("should be written in 'snake_case' not 'camelCase'") &&
             name.toLower() != name) ||
            (problem.endsWith("use base unit \"bytes\" instead of \"bits\"") &&
             name.endsWith("_bits"));
        if (!problem.isEmpty() && !kernelName)
            rest += problem + '\n';
    }
    // Left untouched when promtool did not run, as that case returned above.
    if (problems)
        *problems = rest;
    // 3: lint problems only; anything else is a text that does not parse.
    return rest.isEmpty() && (lint.status == 0 || lint.status == 3);
}
