#pragma once

#include "metrics/records.h"

#include <QByteArray>
#include <QString>

// The two messages of the wire format, version 1: "hello" describes the host,
// "sample" carries one sampling round. Each is written straight from its
// record as compact UTF-8 text without a trailing newline; members come out
// sorted, every member is present and a missing reading is null.
namespace metrics::json {

QByteArray encodeHello(const HostInfo& info, const QString& appVersion, int intervalMs);
QByteArray encodeSample(const Sample& sample, const QString& host, int intervalMs);

} // namespace metrics::json
