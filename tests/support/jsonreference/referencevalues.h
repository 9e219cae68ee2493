#pragma once

#include "metrics/jsonvalues.h"

#include <QJsonValue>

#include <optional>

// A reading as a Qt JSON value, null when it is missing: what the reference
// writers share.
namespace metrics::json::reference {

inline QJsonValue orNull(const std::optional<double>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

inline QJsonValue orNull(const std::optional<qint64>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

inline QJsonValue orNull(const std::optional<quint64>& value)
{
    return value ? QJsonValue(values::int64(*value)) : QJsonValue(QJsonValue::Null);
}

} // namespace metrics::json::reference
