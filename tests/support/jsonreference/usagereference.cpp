/*
 * Writes the control group and process lists of a sample as JSON arrays, which toJson stores under
 * "groups" and "top_processes". Numbers go through orNull and optional texts through textOrNull,
 * so a missing value keeps its key and reads null. Both functions keep the order and length of the
 * list they are given, and an empty list gives an empty array.
 */
#include "usagereference.h"

#include "referencevalues.h"

#include "metrics/jsonvalues.h"

#include <QJsonObject>

namespace metrics::json {

namespace {

using Key = QLatin1String;
using namespace values;
using reference::orNull;

// Used only for texts that may be absent; names, the kind and the user go in unchanged, so an
// empty one of those stays a string.
QJsonValue textOrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

QJsonArray groupsToJson(const QList<GroupSample>& groups)
{
    QJsonArray array;
    for (const GroupSample& group : groups) {
        QJsonObject object;
        object.insert(Key("name"), group.name);
        object.insert(Key("kind"), groupKindName(group.kind));
        object.insert(Key("runtime"), textOrNull(group.runtime));
        object.insert(Key("container_id"), textOrNull(group.containerId));
        object.insert(Key("cpu_pct"), orNull(real1(group.cpuPct)));
        object.insert(Key("memory_bytes"), orNull(group.memoryBytes));
        object.insert(Key("memory_max_bytes"), orNull(group.memoryMaxBytes));
        object.insert(Key("memory_anon_bytes"), orNull(group.memoryAnonBytes));
        object.insert(Key("memory_file_bytes"), orNull(group.memoryFileBytes));
        // Converted to a whole number first and checked for null second: a missing rate passes
        // through the conversion as missing.
        object.insert(Key("read_bytes_per_s"), orNull(roundedInt64(group.readBytesPerS)));
        object.insert(Key("write_bytes_per_s"), orNull(roundedInt64(group.writeBytesPerS)));
        object.insert(Key("processes"), orNull(group.processes));
        array.append(object);
    }
    return array;
}

QJsonArray topProcessesToJson(const QList<ProcessSample>& processes)
{
    QJsonArray array;
    for (const ProcessSample& process : processes) {
        QJsonObject object;
        object.insert(Key("pid"), process.pid);
        object.insert(Key("name"), process.name);
        object.insert(Key("user"), process.user);
        object.insert(Key("cpu_pct"), orNull(real1(process.cpuPct)));
        object.insert(Key("memory_bytes"), orNull(process.memoryBytes));
        // An empty group gives null, so a reader need not tell "" from a group's name.
        object.insert(Key("group"), textOrNull(process.group));
        array.append(object);
    }
    return array;
}

} // namespace metrics::json
