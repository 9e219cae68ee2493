#pragma once

#include "metrics/jsonwriter.h"
#include "metrics/records.h"

// The sample's control groups and busiest processes, written straight into
// the message's text.
namespace metrics::json {

void writeGroups(JsonWriter& w, const QList<GroupSample>& groups);
void writeTopProcesses(JsonWriter& w, const QList<ProcessSample>& processes);

} // namespace metrics::json
