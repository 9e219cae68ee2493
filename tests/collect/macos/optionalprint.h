#pragma once

#include <QTest>

#include <optional>

// Readable failure messages for the readings that may be missing.
namespace QTest {

template <> inline char* toString(const std::optional<double>& value)
{
    return value ? QTest::toString(*value) : qstrdup("no value");
}

template <> inline char* toString(const std::optional<quint64>& value)
{
    return value ? QTest::toString(*value) : qstrdup("no value");
}

} // namespace QTest

// Table cells for optional readings: a negative number stands for "no value".
inline std::optional<double> optionalCell(double cell)
{
    return cell < 0 ? std::nullopt : std::optional<double>(cell);
}

inline std::optional<quint64> optionalCount(qint64 cell)
{
    return cell < 0 ? std::nullopt : std::optional<quint64>(quint64(cell));
}
