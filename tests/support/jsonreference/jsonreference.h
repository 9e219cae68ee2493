#pragma once

#include "metrics/records.h"

#include <QByteArray>
#include <QJsonObject>

// The two messages of the wire format built as Qt JSON objects and encoded
// by QJsonDocument: the reference that the agent's own writer
// (metrics/json.h) is held to, byte for byte, by the tests, the fuzz targets
// and the benchmarks. Members come out sorted, every member is present and a
// missing reading is null.
namespace metrics::json {

QJsonObject toJson(const HostInfo& info, const QString& appVersion, int intervalMs);
QJsonObject toJson(const Sample& sample, const QString& host, int intervalMs);

// Compact UTF-8 text of a message, without a trailing newline.
QByteArray encode(const QJsonObject& object);

} // namespace metrics::json
