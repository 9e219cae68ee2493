// The "hello" message written straight into its text, member by member in
// sorted order, with the value rules of jsonvalues.h.
#include "metrics/json.h"
#include "metrics/jsonvalues.h"
#include "metrics/jsonwriter.h"

namespace metrics::json {

namespace {

// A GPU as the host describes it: what it is, without its readings.
void writeGpus(JsonWriter& w, const QList<GpuSample>& gpus)
{
    w.beginArray();
    for (const GpuSample& gpu : gpus) {
        w.beginObject();
        w.key("index");
        w.integer(gpu.index);
        w.key("integrated");
        w.boolean(gpu.integrated);
        w.key("mem_total_bytes");
        w.integer(gpu.memTotalBytes);
        w.key("name");
        w.string(gpu.name);
        w.key("vendor");
        w.string(gpuVendorName(gpu.vendor));
        w.endObject();
    }
    w.endArray();
}

} // namespace

QByteArray encodeHello(const HostInfo& info, const QString& appVersion, int intervalMs)
{
    QByteArray text;
    text.reserve(384 + 128 * info.gpus.size());
    JsonWriter w(text);
    w.beginObject();
    w.key("app_version");
    w.string(appVersion);
    w.key("arch");
    w.string(info.arch);
    w.key("cpu_model");
    w.string(info.cpuModel);
    w.key("gpus");
    writeGpus(w, info.gpus);
    w.key("host");
    w.string(info.host);
    w.key("interval_ms");
    w.integer(intervalMs);
    w.key("kernel");
    w.string(info.kernel);
    w.key("logical_cores");
    w.integer(info.logicalCores);
    w.key("memory_total_bytes");
    w.integer(info.memoryTotalBytes);
    w.key("os");
    w.string(info.os);
    w.key("type");
    w.string(u"hello");
    w.key("version");
    w.integer(values::kFormatVersion);
    w.endObject();
    w.finish();
    return text;
}

} // namespace metrics::json
