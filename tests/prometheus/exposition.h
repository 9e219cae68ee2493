#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// What a scrape says, read back as a scraper reads it.

// Every series by its text before the value (name and labels as written).
QMap<QByteArray, double> seriesOf(const QByteArray& text);

// One series taken apart: its family's name, its labels unescaped.
struct ParsedSeries
{
    QByteArray name;
    QMap<QByteArray, QString> labels;
    double value = 0;
};

// Every series of the text; a line that is no series is left out.
QList<ParsedSeries> parseSeries(const QByteArray& text);

struct Lint
{
    bool ran = false;
    int status = -1;
    QByteArray output;
};

// promtool's verdict on an exposition, naming lint included.
Lint promtoolCheck(const QString& promtool, const QByteArray& text);

// Whether promtool found nothing but what the kernel's own field names draw,
// carried over as node_exporter names them on purpose (camelCase such as
// MemTotal or TCP, the entropy pool in bits); `problems` gets the rest.
bool cleanBesidesKernelNames(const Lint& lint, QByteArray* problems = nullptr);
