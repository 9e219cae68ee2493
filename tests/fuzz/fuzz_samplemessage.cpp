// The direct message writers against Qt's: for any record, the same bytes as
// building the message object and encoding it with QJsonDocument. The hello
// is made of the sample's own values, so that every input checks both.

#include "jsonreference.h"
#include "metrics/json.h"
#include "tests/fuzz/fuzzcheck.h"

#include <QTimeZone>

#include <cstring>

namespace {

// Takes values off the front of the input; zeros once it runs out.
class Input
{
public:
    // Keeps the pointer and copies nothing, so the bytes must outlive the object.
    Input(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    bool empty() const { return at >= size; }

    template <typename T> T raw()
    {
        // The bytes are gathered in a zeroed array first, so a value cut short by the end of the
        // input has zeros for the rest. They are copied in the machine's own byte order: on a
        // little-endian one, a last 01 02 read as 32 bits gives 0x0201. T must be trivially
        // copyable.
        T value{};
        unsigned char bytes[sizeof(T)] = {};
        for (std::size_t i = 0; i < sizeof(T) && at < size; ++i)
            bytes[i] = data[at++];
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

    // Any bit pattern, or values of the shapes readings take, which reach
    // the writer's own number forms.
    double real()
    {
        // One byte picks the form. Raw bits can give NaN and the infinities; tenths and hundredths
        // look like rounded readings; the power runs from -24 to 24, as the remainder keeps its
        // sign. Once the input is used up, the byte is 0 and the result 0.0.
        switch (raw<std::uint8_t>() % 5) {
        case 0:
            return raw<double>();
        case 1:
            return double(raw<std::int32_t>()) / 10.0;
        case 2:
            return double(raw<std::int32_t>()) / 100.0;
        case 3:
            return double(raw<std::int16_t>()) * std::pow(10.0, raw<std::int8_t>() % 25);
        default:
            return double(raw<std::int64_t>());
        }
    }

    std::optional<double> optionalReal()
    {
        // About one value in four is missing, and so is each one asked for after the input has run
        // out.
        if (raw<std::uint8_t>() % 4 == 0)
            return std::nullopt;
        return real();
    }

    std::optional<bool> optionalFlag()
    {
        // 0 is false, 1 true and 2 no value, so a used-up input gives false and not a missing
        // flag.
        const std::uint8_t flag = raw<std::uint8_t>() % 3;
        return flag == 2 ? std::nullopt : std::optional<bool>(flag == 1);
    }

    std::optional<quint64> optionalCount()
    {
        if (raw<std::uint8_t>() % 4 == 0)
            return std::nullopt;
        // The shift, 0 to 63, spreads the counts over all sizes, which plain 64-bit values would
        // seldom do. It has to stay below 64 to be defined.
        return raw<quint64>() >> (raw<std::uint8_t>() % 64);
    }

    // Mostly printable ASCII; now and then any UTF-16 unit, surrogates included.
    QString text()
    {
        // At most 11 units, and empty once the input is used up. A kind of 0x41 gives 0x41 + 0x20,
        // the letter a; quotes and backslashes come up this way too, which JSON must escape.
        QString result;
        const int length = raw<std::uint8_t>() % 12;
        for (int i = 0; i < length; ++i) {
            const std::uint8_t kind = raw<std::uint8_t>();
            if (kind % 8 == 0)
                result.append(QChar(raw<char16_t>()));
            else
                result.append(QChar(char16_t(kind % 0x60 + 0x20)));
        }
        return result;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    // The next byte to take. It never passes size, and the readers share it, so the order of calls
    // decides what each value becomes.
    std::size_t at = 0;
};

metrics::Sample sampleFrom(Input& in)
{
    metrics::Sample sample;
    // The remainder keeps its sign, so dates fall up to some 12,600 years either side of 1970,
    // years before 1 and after 9999 included.
    if (in.raw<std::uint8_t>() % 2)
        sample.timestamp = QDateTime::fromMSecsSinceEpoch(in.raw<std::int64_t>() % 400000000000000,
                                                          QTimeZone::utc());
    sample.seq = in.raw<quint64>();
    sample.cpu.totalPct = in.optionalReal();
    sample.cpu.tempC = in.optionalReal();
    if (in.raw<std::uint8_t>() % 2)
        sample.cpu.loadAvg = metrics::LoadAverages{in.real(), in.real(), in.real()};
    // Calls inside braces run from left to right, so the same input fills the same members on each
    // run.
    sample.memory = {in.optionalCount(), in.optionalCount(), in.optionalCount(), in.optionalCount(),
                     in.optionalCount()};
    sample.system = {in.optionalCount(), in.optionalCount()};
    // Each pass takes at least the byte that picks the record, so the loop ends. The last record
    // may run dry halfway and is then filled up with zeros, empty texts and missing values.
    while (!in.empty()) {
        switch (in.raw<std::uint8_t>() % 8) {
        case 0:
            sample.cpu.cores.append({in.raw<int>(), in.optionalReal(), in.optionalReal()});
            break;
        case 1: {
            metrics::GpuSample gpu;
            gpu.index = in.raw<int>();
            gpu.name = in.text();
            gpu.vendor = metrics::GpuVendor(in.raw<std::uint8_t>() % 6);
            gpu.integrated = in.raw<std::uint8_t>() % 2;
            gpu.utilPct = in.optionalReal();
            gpu.memTotalBytes = in.optionalCount();
            gpu.memUsedBytes = in.optionalCount();
            gpu.tempC = in.optionalReal();
            gpu.powerW = in.optionalReal();
            sample.gpus.append(gpu);
            break;
        }
        case 2:
            // The two counts are drawn apart from each other, so the second may be larger than the
            // first.
            sample.volumes.append({in.text(), in.text(), in.text(), in.raw<quint64>(),
                                   in.raw<quint64>() >> (in.raw<std::uint8_t>() % 64)});
            break;
        case 3:
            sample.devices.append(
                {in.text(), in.optionalReal(), in.optionalReal(), in.optionalReal()});
            break;
        case 4:
            sample.network.append({in.text(), in.optionalReal(), in.optionalReal()});
            break;
        case 5:
            sample.fans.append({in.text(), in.optionalReal(), in.optionalReal(), in.optionalReal(),
                                in.optionalFlag()});
            break;
        case 6:
            sample.temperatures.append({in.text(), in.optionalReal(), in.optionalFlag()});
            break;
        default:
            // Any stored kind, those without a name included.
            sample.electrical.append({in.text(),
                                      metrics::ElectricalKind(in.raw<std::uint8_t>() % 6),
                                      in.optionalReal(), in.optionalFlag()});
            break;
        }
    }
    return sample;
}

// A host described with the sample's names, counts and GPUs.
metrics::HostInfo hostFrom(const metrics::Sample& sample, const QString& host)
{
    metrics::HostInfo info;
    info.host = host;
    // A list too short for the place asked gives an empty string, so a sample without devices or
    // interfaces still makes a host.
    const auto nameOf = [](const auto& list, int at) {
        return list.size() > at ? list.at(at).name : QString();
    };
    info.os = nameOf(sample.devices, 0);
    info.kernel = nameOf(sample.network, 0);
    info.arch = nameOf(sample.devices, 1);
    info.cpuModel = nameOf(sample.network, 1);
    // Only the low 32 bits of seq are kept, so the core count can be zero or negative too.
    info.logicalCores = int(sample.seq);
    info.memoryTotalBytes = sample.memory.totalBytes;
    info.gpus = sample.gpus;
    return info;
}

// Where got first differs from want, as the failure tells it.
void compare(const char* what, const QByteArray& got, const QByteArray& want)
{
    if (got == want)
        return;
    // Stops at the first differing byte, or at the end of the shorter text when that is the start
    // of the longer one.
    qsizetype at = 0;
    while (at < got.size() && at < want.size() && got.at(at) == want.at(at))
        ++at;
    // Shows 60 bytes from 20 before the difference: at 100, bytes 80 to 139. Nearer the start than
    // 20, qMax holds the window at 0.
    fuzz::fail(what, QStringLiteral("differs at %1: got ...%2, expected ...%3")
                         .arg(at)
                         .arg(QString::fromUtf8(got.mid(qMax<qsizetype>(0, at - 20), 60)))
                         .arg(QString::fromUtf8(want.mid(qMax<qsizetype>(0, at - 20), 60))));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    const QString host = in.text();
    const int intervalMs = in.raw<int>();
    // Has to come after the host and the interval, as it reads the input to its end.
    const metrics::Sample sample = sampleFrom(in);

    compare("the direct writer gives Qt's bytes",
            metrics::json::encodeSample(sample, host, intervalMs),
            metrics::json::encode(metrics::json::toJson(sample, host, intervalMs)));
    const metrics::HostInfo info = hostFrom(sample, host);
    compare("the direct hello gives Qt's bytes", metrics::json::encodeHello(info, host, intervalMs),
            metrics::json::encode(metrics::json::toJson(info, host, intervalMs)));
    return 0;
}
