#pragma once

#include "metrics/records.h"

#include <QByteArray>
#include <QJsonObject>

// The two messages of the wire format, version 1: "hello" describes the host,
// "sample" carries one sampling round. Members come out sorted, every member
// is present and a missing reading is null.
namespace metrics::json {

QJsonObject toJson(const HostInfo& info, const QString& appVersion, int intervalMs);
QJsonObject toJson(const Sample& sample, const QString& host, int intervalMs);

// Compact UTF-8 text of a message, without a trailing newline.
QByteArray encode(const QJsonObject& object);

// The same bytes as encode(toJson(sample, host, intervalMs)), written
// straight from the record: what every sample is sent as.
QByteArray encodeSample(const Sample& sample, const QString& host, int intervalMs);

} // namespace metrics::json
