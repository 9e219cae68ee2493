#pragma once

#include <QString>
#include <QTextStream>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

// The value below which a share p (0 to 1) of the values lie: the nearest
// rank, so that 1 is the largest; NaN when there are none.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return qQNaN();
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(p * double(values.size())));
    return values[std::min(values.size() - 1, rank > 0 ? rank - 1 : 0)];
}

// Figures a benchmark measured, printed as a table for a person and as JSON
// lines ({"name":..., "value":..., "unit":...}) for scripts.
class BenchFigures
{
public:
    explicit BenchFigures(QString benchmark) : benchmark(std::move(benchmark)) {}

    // target: what the figure should be ("<= 2"); note: what it is, for a person.
    void add(const QString& name, double value, const QString& unit, const QString& target = {},
             const QString& note = {})
    {
        figures.push_back({name, value, unit, target, note});
    }

    void print() const
    {
        QTextStream out(stdout);
        out << "\n" << benchmark << "\n";
        for (const Figure& f : figures) {
            QString line =
                "  " + f.name.leftJustified(44) +
                QString::number(f.value, 'f', 3).rightJustified(14) + " " +
                f.unit.leftJustified(6) + "  " +
                (f.target.isEmpty() ? QString() : "target " + f.target).leftJustified(18) + f.note;
            while (line.endsWith(u' '))
                line.chop(1);
            out << line << "\n";
        }
        for (const Figure& f : figures) {
            out << "{\"name\":\"" << benchmark << "/" << f.name << "\",\"value\":"
                << (std::isfinite(f.value) ? QString::number(f.value, 'g', 10) : "null")
                << ",\"unit\":\"" << f.unit << "\"}\n";
        }
        out.flush();
    }

private:
    struct Figure
    {
        QString name;
        double value;
        QString unit;
        QString target;
        QString note;
    };
    QString benchmark;
    std::vector<Figure> figures;
};
