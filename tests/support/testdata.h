#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

// The bytes of a file of the tests' recorded data, by its path below
// tests/data; the test program stops when it is missing, since every case
// after it would fail for that alone.
inline QByteArray testData(const QString& path)
{
    QFile file(QStringLiteral(VISTREL_TEST_DATA "/") + path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test data %s", qPrintable(path));
    return file.readAll();
}
