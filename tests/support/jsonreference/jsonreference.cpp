/*
 * Builds the hello and sample messages as QJsonObject trees and encodes them as compact JSON. The
 * small helpers at the top turn optional readings into a value or null; the section writers use
 * them, and the two toJson overloads join the sections with the values that the caller passes in.
 * Most objects start as a copy of a static, all-null shape, which is built on first use and not
 * changed afterwards. The hardware and usage sections come from their own writers, which insert
 * into empty objects.
 */
#include "jsonreference.h"

#include "hardwarereference.h"
#include "metrics/jsonvalues.h"
#include "usagereference.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace metrics::json {

namespace {

using Key = QLatin1String;

using values::kFormatVersion;

// QJsonValue has constructors for double, int and qint64 but none for quint64, so an unsigned
// count has to be converted before it can be stored. This wrapper, like real1, roundedInt64 and
// usedPercent below, reuses the name of the helper in values but returns a QJsonValue; that is why
// names are imported from values one by one and not with a using directive.
QJsonValue int64(quint64 value)
{
    return QJsonValue(values::int64(value));
}

// Tests presence, not the number: a count of 0 is written as 0, and only a missing one as null.
QJsonValue optInt64(const std::optional<quint64>& value)
{
    return value ? int64(*value) : QJsonValue(QJsonValue::Null);
}

using values::roundTo;

QJsonValue orNull(const std::optional<double>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue real1(const std::optional<double>& value)
{
    return orNull(values::real1(value));
}

// The helper gives an optional qint64, which the orNull above does not take as an integer: it
// would convert to an optional double. Hence the null choice is made here, on the integer itself.
QJsonValue roundedInt64(const std::optional<double>& value)
{
    const std::optional<qint64> rounded = values::roundedInt64(value);
    return rounded ? QJsonValue(*rounded) : QJsonValue(QJsonValue::Null);
}

// The argument order is used, then total. No percentage from the helper means null in the message.
QJsonValue usedPercent(const std::optional<quint64>& used, const std::optional<quint64>& total)
{
    return orNull(values::usedPercent(used, total));
}

// Objects of one kind start as a copy of a prototype that already holds all
// their keys (set to null); the inserts then only replace values. Inserting
// into an empty object grows its storage member by member, which made
// building a message cost more than encoding it.
QJsonObject prototype(std::initializer_list<Key> keys)
{
    // A key listed twice would simply be set to null twice, leaving one member.
    QJsonObject object;
    for (const Key& key : keys)
        object.insert(key, QJsonValue(QJsonValue::Null));
    return object;
}

// Writes what both messages say about a GPU. The hello message uses the result as it is, while
// gpusToJson adds the live readings to it, so a key added here appears in both.
QJsonObject gpuToJson(const GpuSample& gpu)
{
    static const QJsonObject shape = prototype(
        {Key("index"), Key("name"), Key("vendor"), Key("integrated"), Key("mem_total_bytes")});
    // The copy shares its storage with shape until the first insert detaches it, so the static
    // object keeps its nulls for the next call.
    QJsonObject object = shape;
    object.insert(Key("index"), gpu.index);
    object.insert(Key("name"), gpu.name);
    object.insert(Key("vendor"), gpuVendorName(gpu.vendor));
    object.insert(Key("integrated"), gpu.integrated);
    object.insert(Key("mem_total_bytes"), optInt64(gpu.memTotalBytes));
    return object;
}

// Without cores the "cores" member is an empty array, while a missing load average is null as a
// whole and not an array of three nulls.
QJsonObject cpuToJson(const CpuSample& cpu)
{
    QJsonArray cores;
    for (const CoreSample& core : cpu.cores) {
        // Static inside the loop: the shape is built for the first core ever written and reused by
        // later cores and later calls.
        static const QJsonObject shape = prototype({Key("id"), Key("pct"), Key("mhz")});
        QJsonObject object = shape;
        object.insert(Key("id"), core.id);
        object.insert(Key("pct"), real1(core.pct));
        object.insert(Key("mhz"), roundedInt64(core.mhz));
        cores.append(object);
    }

    // The load averages are written as they are; the library itself writes
    // a non-finite double as null.
    QJsonValue loadAvg(QJsonValue::Null);
    if (cpu.loadAvg) {
        const LoadAverages& load = *cpu.loadAvg;
        loadAvg =
            QJsonArray{roundTo(load[0], 100.0), roundTo(load[1], 100.0), roundTo(load[2], 100.0)};
    }

    static const QJsonObject shape =
        prototype({Key("total_pct"), Key("temp_c"), Key("load_avg"), Key("cores")});
    QJsonObject object = shape;
    object.insert(Key("total_pct"), real1(cpu.totalPct));
    object.insert(Key("temp_c"), real1(cpu.tempC));
    object.insert(Key("load_avg"), loadAvg);
    object.insert(Key("cores"), cores);
    return object;
}

QJsonObject memoryToJson(const MemorySample& memory)
{
    static const QJsonObject shape =
        prototype({Key("total_bytes"), Key("used_bytes"), Key("available_bytes"), Key("pct"),
                   Key("swap_total_bytes"), Key("swap_used_bytes")});
    QJsonObject object = shape;
    object.insert(Key("total_bytes"), optInt64(memory.totalBytes));
    object.insert(Key("used_bytes"), optInt64(memory.usedBytes));
    object.insert(Key("available_bytes"), optInt64(memory.availableBytes));
    // Derived from the same two readings that are written above as bytes; the available bytes play
    // no part in it.
    object.insert(Key("pct"), usedPercent(memory.usedBytes, memory.totalBytes));
    object.insert(Key("swap_total_bytes"), optInt64(memory.swapTotalBytes));
    object.insert(Key("swap_used_bytes"), optInt64(memory.swapUsedBytes));
    return object;
}

QJsonArray gpusToJson(const QList<GpuSample>& gpus)
{
    QJsonArray array;
    for (const GpuSample& gpu : gpus) {
        // Starts from the five members shared with the hello message. The four readings below are
        // not in that shape, so these inserts add keys instead of replacing nulls.
        QJsonObject object = gpuToJson(gpu);
        object.insert(Key("util_pct"), real1(gpu.utilPct));
        object.insert(Key("mem_used_bytes"), optInt64(gpu.memUsedBytes));
        object.insert(Key("temp_c"), real1(gpu.tempC));
        object.insert(Key("power_w"), real1(gpu.powerW));
        array.append(object);
    }
    return array;
}

// Joins two separate lists of the sample into one object with two arrays. They are not matched up
// with each other: a volume's "device" is just text, and either array may be empty while the other
// is not.
QJsonObject disksToJson(const QList<VolumeSample>& volumes, const QList<DiskSample>& devices)
{
    QJsonArray volumeArray;
    for (const VolumeSample& volume : volumes) {
        static const QJsonObject shape =
            prototype({Key("mount"), Key("device"), Key("fs"), Key("total_bytes"),
                       Key("used_bytes"), Key("pct"), Key("available_bytes")});
        QJsonObject object = shape;
        object.insert(Key("available_bytes"), optInt64(volume.availableBytes));
        object.insert(Key("mount"), volume.mount);
        object.insert(Key("device"), volume.device);
        object.insert(Key("fs"), volume.fs);
        // Total and used are plain numbers in a volume, unlike the optional available bytes, so
        // they are never null. For the percentage below they convert implicitly to filled
        // optionals.
        object.insert(Key("total_bytes"), int64(volume.totalBytes));
        object.insert(Key("used_bytes"), int64(volume.usedBytes));
        object.insert(Key("pct"), usedPercent(volume.usedBytes, volume.totalBytes));
        volumeArray.append(object);
    }

    QJsonArray deviceArray;
    for (const DiskSample& device : devices) {
        static const QJsonObject shape = prototype(
            {Key("name"), Key("read_bytes_per_s"), Key("write_bytes_per_s"), Key("busy_pct")});
        QJsonObject object = shape;
        object.insert(Key("name"), device.name);
        // The rates become whole numbers, while busy_pct stays a real one; each is null by itself
        // when its reading is missing.
        object.insert(Key("read_bytes_per_s"), roundedInt64(device.readBytesPerS));
        object.insert(Key("write_bytes_per_s"), roundedInt64(device.writeBytesPerS));
        object.insert(Key("busy_pct"), real1(device.busyPct));
        deviceArray.append(object);
    }

    static const QJsonObject shape = prototype({Key("volumes"), Key("devices")});
    QJsonObject object = shape;
    object.insert(Key("volumes"), volumeArray);
    object.insert(Key("devices"), deviceArray);
    return object;
}

// Keeps the order of the list it is given; nothing is sorted, merged or dropped here.
QJsonArray networkToJson(const QList<NetSample>& network)
{
    QJsonArray array;
    for (const NetSample& net : network) {
        static const QJsonObject shape =
            prototype({Key("name"), Key("rx_bytes_per_s"), Key("tx_bytes_per_s")});
        QJsonObject object = shape;
        object.insert(Key("name"), net.name);
        object.insert(Key("rx_bytes_per_s"), roundedInt64(net.rxBytesPerS));
        object.insert(Key("tx_bytes_per_s"), roundedInt64(net.txBytesPerS));
        array.append(object);
    }
    return array;
}

QJsonObject systemToJson(const SystemSample& system)
{
    static const QJsonObject shape = prototype({Key("uptime_s"), Key("processes")});
    QJsonObject object = shape;
    object.insert(Key("uptime_s"), optInt64(system.uptimeS));
    object.insert(Key("processes"), optInt64(system.processes));
    return object;
}

using values::utcTimestamp;

} // namespace

// Builds the hello message. The version and interval are not part of HostInfo and come from the
// caller. When a member is added to the record, naming it in the binding only satisfies the
// compiler: the key also needs a place in shape and an insert below.
QJsonObject toJson(const HostInfo& info, const QString& appVersion, int intervalMs)
{
    {
        // Every member of the record, named: one added to HostInfo fails to
        // compile here until this writer has it too.
        [[maybe_unused]] const auto& [host, os, kernel, arch, cpuModel, logicalCores,
                                      memoryTotalBytes, gpus] = info;
    }
    // The braces above end the scope of the binding that is also called gpus; without them this
    // declaration would clash with it.
    QJsonArray gpus;
    for (const GpuSample& gpu : info.gpus)
        gpus.append(gpuToJson(gpu));

    static const QJsonObject shape =
        prototype({Key("type"), Key("version"), Key("app_version"), Key("host"), Key("os"),
                   Key("kernel"), Key("arch"), Key("cpu_model"), Key("logical_cores"),
                   Key("memory_total_bytes"), Key("interval_ms"), Key("gpus")});
    QJsonObject object = shape;
    object.insert(Key("type"), QLatin1String("hello"));
    object.insert(Key("version"), kFormatVersion);
    object.insert(Key("app_version"), appVersion);
    object.insert(Key("host"), info.host);
    object.insert(Key("os"), info.os);
    object.insert(Key("kernel"), info.kernel);
    object.insert(Key("arch"), info.arch);
    object.insert(Key("cpu_model"), info.cpuModel);
    object.insert(Key("logical_cores"), info.logicalCores);
    object.insert(Key("memory_total_bytes"), optInt64(info.memoryTotalBytes));
    object.insert(Key("interval_ms"), intervalMs);
    object.insert(Key("gpus"), gpus);
    return object;
}

// Builds the sample message. Sixteen record members give fifteen keys, since volumes and devices
// share "disks"; type, version, host and interval_ms bring the total to nineteen.
QJsonObject toJson(const Sample& sample, const QString& host, int intervalMs)
{
    {
        // Every member of the record, named: one added to Sample fails to
        // compile here until this writer has it too.
        [[maybe_unused]] const auto& [timestamp, seq, cpu, memory, gpus, volumes, devices, network,
                                      system, fans, batteries, temperatures, electrical, power,
                                      groups, topProcesses] = sample;
    }
    // Holds the first twelve keys. The inserts from "fans" on add their keys to the object, which
    // gives the same text as replacing a null would.
    static const QJsonObject shape = prototype(
        {Key("type"), Key("version"), Key("host"), Key("timestamp"), Key("seq"), Key("interval_ms"),
         Key("cpu"), Key("memory"), Key("gpus"), Key("disks"), Key("network"), Key("system")});
    QJsonObject object = shape;
    object.insert(Key("type"), QLatin1String("sample"));
    object.insert(Key("version"), kFormatVersion);
    object.insert(Key("host"), host);
    object.insert(Key("timestamp"), utcTimestamp(sample.timestamp));
    // An unsigned counter, so it takes the same route through int64 as the byte counts.
    object.insert(Key("seq"), int64(sample.seq));
    object.insert(Key("interval_ms"), intervalMs);
    object.insert(Key("cpu"), cpuToJson(sample.cpu));
    object.insert(Key("memory"), memoryToJson(sample.memory));
    object.insert(Key("gpus"), gpusToJson(sample.gpus));
    object.insert(Key("disks"), disksToJson(sample.volumes, sample.devices));
    object.insert(Key("network"), networkToJson(sample.network));
    object.insert(Key("system"), systemToJson(sample.system));
    object.insert(Key("fans"), fansToJson(sample.fans));
    object.insert(Key("batteries"), batteriesToJson(sample.batteries));
    object.insert(Key("temperatures"), temperaturesToJson(sample.temperatures));
    object.insert(Key("electrical"), electricalToJson(sample.electrical));
    object.insert(Key("power"), powerToJson(sample.power));
    object.insert(Key("groups"), groupsToJson(sample.groups));
    object.insert(Key("top_processes"), topProcessesToJson(sample.topProcesses));
    return object;
}

// QJsonObject keeps its members ordered by key, so the order of the inserts in the writers above
// has no effect on the bytes that come out.
QByteArray encode(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace metrics::json
