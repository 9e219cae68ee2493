// The "hello" and "sample" messages written straight into their text,
// member by member in sorted order, with the value rules of jsonvalues.h.
#include "metrics/json.h"
#include "metrics/hardwarejson.h"
#include "metrics/jsonvalues.h"
#include "metrics/jsonwriter.h"
#include "metrics/usagejson.h"

namespace metrics::json {

namespace {

using namespace values;

// Load averages keep two decimals, while temperatures and percentages keep one and clock speeds
// none.
void writeCpu(JsonWriter& w, const CpuSample& cpu)
{
    w.beginObject();
    w.key("cores");
    w.beginArray();
    for (const CoreSample& core : cpu.cores) {
        w.beginObject();
        w.key("id");
        // The id comes from the record, so readers need not rely on the position in the array.
        w.integer(core.id);
        w.key("mhz");
        w.integer(roundedInt64(core.mhz));
        w.key("pct");
        w.real(real1(core.pct));
        w.endObject();
    }
    w.endArray();
    w.key("load_avg");
    // Either the whole array is written or a single null in its place, so the key is present both
    // ways.
    if (cpu.loadAvg) {
        w.beginArray();
        // Two decimals: 0.837 * 100 rounds to 84 and gives 0.84. This skips the finite check of
        // real1(), but JsonWriter::real() itself writes null for a non-finite number.
        for (const double load : *cpu.loadAvg)
            w.real(roundTo(load, 100.0));
        w.endArray();
    } else {
        w.null();
    }
    w.key("temp_c");
    w.real(real1(cpu.tempC));
    w.key("total_pct");
    w.real(real1(cpu.totalPct));
    w.endObject();
}

// Joins two separate lists of the sample under one object. Devices carry activity and volumes
// carry space; "devices" sorts before "volumes", hence the order opposite to the parameters.
void writeDisks(JsonWriter& w, const QList<VolumeSample>& volumes, const QList<DiskSample>& devices)
{
    w.beginObject();
    w.key("devices");
    w.beginArray();
    for (const DiskSample& device : devices) {
        w.beginObject();
        w.key("busy_pct");
        w.real(real1(device.busyPct));
        w.key("name");
        w.string(device.name);
        w.key("read_bytes_per_s");
        // Rates are rounded to whole bytes, so 1536.5 becomes 1537; a device without a rate yet
        // gets null, which differs from 0 for an idle one.
        w.integer(roundedInt64(device.readBytesPerS));
        w.key("write_bytes_per_s");
        w.integer(roundedInt64(device.writeBytesPerS));
        w.endObject();
    }
    w.endArray();
    w.key("volumes");
    w.beginArray();
    for (const VolumeSample& volume : volumes) {
        w.beginObject();
        w.key("available_bytes");
        w.integer(volume.availableBytes);
        w.key("device");
        w.string(volume.device);
        w.key("fs");
        w.string(volume.fs);
        w.key("mount");
        w.string(volume.mount);
        w.key("pct");
        // Worked out from the unsigned counts, before the saturation applied to the two sizes
        // below: 250 used of 400 gives 62.5. A volume with a total of zero gets null instead of a
        // division by zero.
        w.real(usedPercent(volume.usedBytes, volume.totalBytes));
        w.key("total_bytes");
        // A count of 2^63 or more is sent as the largest signed value, 2^63 - 1, instead of
        // turning negative.
        w.integer(int64(volume.totalBytes));
        w.key("used_bytes");
        w.integer(int64(volume.usedBytes));
        w.endObject();
    }
    w.endArray();
    w.endObject();
}

// What a GPU is, and in a sample also what it reads.
enum class GpuMembers
{
    // For the hello message, which describes the host before any sampling round.
    Identity,
    // For the sample message: the identity members plus memory in use, power, temperature and
    // utilisation.
    WithReadings,
};

// One function serves both messages, so the identity members cannot drift apart between them. The
// readings are left out entirely for Identity, not written as null.
void writeGpus(JsonWriter& w, const QList<GpuSample>& gpus, GpuMembers members)
{
    const bool readings = members == GpuMembers::WithReadings;
    w.beginArray();
    for (const GpuSample& gpu : gpus) {
        w.beginObject();
        w.key("index");
        w.integer(gpu.index);
        w.key("integrated");
        w.boolean(gpu.integrated);
        w.key("mem_total_bytes");
        w.integer(gpu.memTotalBytes);
        // The readings are split over two blocks because the keys must stay sorted:
        // "mem_used_bytes" belongs between "mem_total_bytes" and "name".
        if (readings) {
            w.key("mem_used_bytes");
            w.integer(gpu.memUsedBytes);
        }
        w.key("name");
        w.string(gpu.name);
        // The remaining readings sort after "name" and before "vendor".
        if (readings) {
            w.key("power_w");
            w.real(real1(gpu.powerW));
            w.key("temp_c");
            w.real(real1(gpu.tempC));
            w.key("util_pct");
            w.real(real1(gpu.utilPct));
        }
        w.key("vendor");
        w.string(gpuVendorName(gpu.vendor));
        w.endObject();
    }
    w.endArray();
}

void writeMemory(JsonWriter& w, const MemorySample& memory)
{
    w.beginObject();
    w.key("available_bytes");
    w.integer(memory.availableBytes);
    w.key("pct");
    // Based on used and total alone; the available figure plays no part. If either is missing or
    // the total is zero, the result is null while the other members are still written.
    w.real(usedPercent(memory.usedBytes, memory.totalBytes));
    w.key("swap_total_bytes");
    w.integer(memory.swapTotalBytes);
    w.key("swap_used_bytes");
    w.integer(memory.swapUsedBytes);
    w.key("total_bytes");
    w.integer(memory.totalBytes);
    w.key("used_bytes");
    w.integer(memory.usedBytes);
    w.endObject();
}

void writeNetwork(JsonWriter& w, const QList<NetSample>& network)
{
    w.beginArray();
    for (const NetSample& net : network) {
        w.beginObject();
        w.key("name");
        w.string(net.name);
        w.key("rx_bytes_per_s");
        // Received and sent rates are rounded independently, so one can be null while the other
        // has a value.
        w.integer(roundedInt64(net.rxBytesPerS));
        w.key("tx_bytes_per_s");
        w.integer(roundedInt64(net.txBytesPerS));
        w.endObject();
    }
    w.endArray();
}

} // namespace

// Builds the host description from the record plus two values the record does not hold, the
// application version and the sampling interval.
QByteArray encodeHello(const HostInfo& info, const QString& appVersion, int intervalMs)
{
    {
        // Every member of the record, named: one added to HostInfo fails to
        // compile here until this writer has it too.
        [[maybe_unused]] const auto& [host, os, kernel, arch, cpuModel, logicalCores,
                                      memoryTotalBytes, gpus] = info;
    }
    QByteArray text;
    // An estimate, not a limit: two GPUs reserve 384 + 256 = 640 bytes, and longer names only cost
    // a reallocation.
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
    // Identity only, as the readings change from round to round and travel in the samples.
    writeGpus(w, info.gpus, GpuMembers::Identity);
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
    // Tells a reader which of the two messages it has; encodeSample() writes "sample" under the
    // same key.
    w.string(u"hello");
    w.key("version");
    w.integer(values::kFormatVersion);
    w.endObject();
    // The writer works on `text` itself, so it has to be finished before the text is returned.
    w.finish();
    return text;
}

// Writes the top-level keys in sorted order and leaves each larger section to its own function.
// Every key() must be followed by exactly one value, so a section is added as a pair of calls at
// its sorted place.
QByteArray encodeSample(const Sample& sample, const QString& host, int intervalMs)
{
    {
        // Every member of the record, named: one added to Sample fails to
        // compile here until this writer has it too.
        [[maybe_unused]] const auto& [timestamp, seq, cpu, memory, gpus, volumes, devices, network,
                                      system, fans, batteries, temperatures, electrical, power,
                                      groups, topProcesses] = sample;
    }
    // With 16 cores and all lists empty, for instance, the reservation comes to 512 + 48 * 16 =
    // 1280 bytes.
    QByteArray text;
    // About what a core, device, volume or interface takes, so that the
    // buffer rarely grows while it is written.
    text.reserve(512 + 48 * sample.cpu.cores.size() + 160 * sample.volumes.size() +
                 110 * sample.devices.size() + 80 * sample.network.size() +
                 240 * sample.gpus.size() + 64 * sample.fans.size() +
                 64 * sample.temperatures.size() + 192 * sample.batteries.size() +
                 80 * sample.electrical.size() + 300 * sample.groups.size() +
                 120 * sample.topProcesses.size());
    JsonWriter w(text);
    w.beginObject();
    w.key("batteries");
    writeBatteries(w, sample.batteries);
    w.key("cpu");
    writeCpu(w, sample.cpu);
    w.key("disks");
    writeDisks(w, sample.volumes, sample.devices);
    w.key("electrical");
    writeElectrical(w, sample.electrical);
    w.key("fans");
    writeFans(w, sample.fans);
    w.key("gpus");
    // The same GPU objects as in the hello message, now with their readings.
    writeGpus(w, sample.gpus, GpuMembers::WithReadings);
    w.key("groups");
    writeGroups(w, sample.groups);
    w.key("host");
    w.string(host);
    w.key("interval_ms");
    w.integer(intervalMs);
    w.key("memory");
    writeMemory(w, sample.memory);
    w.key("network");
    writeNetwork(w, sample.network);
    w.key("power");
    writePower(w, sample.power);
    w.key("seq");
    // The sequence number is unsigned in the record and is capped at the signed maximum like the
    // byte counts.
    w.integer(int64(sample.seq));
    w.key("system");
    // Small enough to be written in place; "processes" sorts before "uptime_s".
    w.beginObject();
    w.key("processes");
    w.integer(sample.system.processes);
    w.key("uptime_s");
    w.integer(sample.system.uptimeS);
    w.endObject();
    w.key("temperatures");
    writeTemperatures(w, sample.temperatures);
    w.key("timestamp");
    // Converted to UTC whatever zone the record uses: 14:30 at UTC+2 is sent with the time
    // 12:30:00.000Z.
    w.string(utcTimestamp(sample.timestamp));
    w.key("top_processes");
    writeTopProcesses(w, sample.topProcesses);
    w.key("type");
    w.string(u"sample");
    w.key("version");
    w.integer(kFormatVersion);
    w.endObject();
    w.finish();
    return text;
}

} // namespace metrics::json
