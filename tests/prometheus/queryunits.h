#pragma once

#include <QString>
#include <QStringList>

// What the values of a PromQL expression measure, worked out from the unit
// suffixes of the families it reads (`_bytes`, `_seconds`, `_total`, ...) and
// what its functions and operators do to them: a rate divides by seconds, a
// quotient of two byte counts is a ratio, changes() counts.
struct QueryUnit
{
    // "B/s", "s", "1" (a ratio), "count", "count/s", ...; empty when the
    // expression adds unlike things or is beyond this reading.
    QString dimension;
    QString error;
};

QueryUnit unitOfQuery(const QString& expression);

// The Grafana units that show a dimension truly; none for one it does not know.
QStringList grafanaUnitsFor(const QString& dimension);
