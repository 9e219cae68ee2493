/*
 * Writes the control groups and the busiest processes as two JSON arrays of objects, in the order
 * of the lists. Each key is followed at once by its one value, and the keys of an object stand in
 * alphabetical order, which a new one should keep. The groups' totals since they began, their
 * throttling and their pressure are not written.
 */
#include "metrics/usagejson.h"

#include "metrics/jsonvalues.h"

namespace metrics::json {

using namespace values;

namespace {

// The records mark an unknown text by an empty string, which goes out as null.
void stringOrNull(JsonWriter& w, const QString& text)
{
    text.isEmpty() ? w.null() : w.string(text);
}

} // namespace

// A group that is no container still has both container keys, as null, so the objects all have the
// same keys.
void writeGroups(JsonWriter& w, const QList<GroupSample>& groups)
{
    w.beginArray();
    for (const GroupSample& group : groups) {
        w.beginObject();
        w.key("container_id");
        stringOrNull(w, group.containerId);
        w.key("cpu_pct");
        w.real(real1(group.cpuPct));
        w.key("kind");
        w.string(groupKindName(group.kind));
        w.key("memory_anon_bytes");
        w.integer(group.memoryAnonBytes);
        w.key("memory_bytes");
        w.integer(group.memoryBytes);
        w.key("memory_file_bytes");
        w.integer(group.memoryFileBytes);
        w.key("memory_max_bytes");
        w.integer(group.memoryMaxBytes);
        w.key("name");
        w.string(group.name);
        w.key("processes");
        w.integer(group.processes);
        w.key("read_bytes_per_s");
        w.integer(roundedInt64(group.readBytesPerS));
        w.key("runtime");
        stringOrNull(w, group.runtime);
        w.key("write_bytes_per_s");
        w.integer(roundedInt64(group.writeBytesPerS));
        w.endObject();
    }
    w.endArray();
}

void writeTopProcesses(JsonWriter& w, const QList<ProcessSample>& processes)
{
    w.beginArray();
    for (const ProcessSample& process : processes) {
        w.beginObject();
        w.key("cpu_pct");
        w.real(real1(process.cpuPct));
        w.key("group");
        stringOrNull(w, process.group);
        w.key("memory_bytes");
        w.integer(process.memoryBytes);
        w.key("name");
        w.string(process.name);
        w.key("pid");
        w.integer(process.pid);
        w.key("user");
        w.string(process.user);
        w.endObject();
    }
    w.endArray();
}

} // namespace metrics::json
