#pragma once

#include "metrics/records.h"

#include <QJsonArray>

// The sample's control groups and busiest processes as Qt JSON objects, for
// the reference messages.
namespace metrics::json {

QJsonArray groupsToJson(const QList<GroupSample>& groups);
QJsonArray topProcessesToJson(const QList<ProcessSample>& processes);

} // namespace metrics::json
