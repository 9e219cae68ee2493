// Registry and HID property values of any shape: the conversions on their
// own, then the collector reading them as an accelerator's, a disk's and a
// sensor's properties. Nothing may be left unreleased or misused.
//
// Input: a value tree, one value after another, each a kind byte then its
// payload: 0 string, 1 data (a length byte and that many bytes), 2 number
// (8 bytes of a double, then a byte whose bit 0 marks it inexact),
// 3 boolean, 4 dictionary (a count byte, then per member a key and a value),
// 5 array (a count byte and the items). A key is a byte: below 0xC0 one of
// the keys the collector asks for, else a length byte and the key's bytes.

#include "collect/macos/gpurules.h"
#include "collect/macos/maccollector.h"
#include "collect/macos/registryvalues.h"
#include "collect/macos/standin/recordedmac.h"

#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace darwin = collect::darwin;
using collect::darwin::standin::HidService;
using collect::darwin::standin::Properties;
using collect::darwin::standin::RecordedMac;
using collect::darwin::standin::Value;

namespace {

const char* const knownKeys[] = {
    "model",
    "vendor-id",
    "VRAM,totalMB",
    "PerformanceStatistics",
    "Device Utilization %",
    "vramUsedBytes",
    "vramFreeBytes",
    "In use system memory",
    "Statistics",
    "Bytes (Read)",
    "Bytes (Write)",
    "BSD Name",
    "Product",
};
constexpr int knownKeyCount = int(sizeof knownKeys / sizeof knownKeys[0]);

class Reader
{
public:
    Reader(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    std::uint8_t byte() { return position < size ? data[position++] : 0; }

    QByteArray bytes()
    {
        const std::size_t length = std::min<std::size_t>(byte(), size - position);
        const QByteArray taken(reinterpret_cast<const char*>(data + position), qsizetype(length));
        position += length;
        return taken;
    }

    double number()
    {
        // Built in an integer, not a byte array: gcc's overflow warning
        // misreads the inlined byte-by-byte stores into an array.
        std::uint64_t raw = 0;
        for (int i = 0; i < 8; ++i)
            raw |= std::uint64_t(byte()) << (8 * i);
        double value;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }

    QString key()
    {
        const std::uint8_t which = byte();
        if (which < 0xC0)
            return QString::fromLatin1(knownKeys[which % knownKeyCount]);
        return QString::fromUtf8(bytes());
    }

    Value value(int depth = 0)
    {
        const int kind = byte() % 6;
        switch (kind) {
        case 0:
            return Value::string(QString::fromUtf8(bytes()));
        case 1:
            return Value::data(bytes());
        case 2: {
            const double n = number();
            return (byte() & 1) ? Value::inexactNumber(n) : Value::number(n);
        }
        case 4: {
            std::vector<std::pair<QString, Value>> members;
            const int count = depth < 4 ? byte() % 8 : 0;
            for (int i = 0; i < count; ++i) {
                QString name = key();
                members.emplace_back(std::move(name), value(depth + 1));
            }
            return Value::dictionary(std::move(members));
        }
        case 5: {
            std::vector<Value> items;
            const int count = depth < 4 ? byte() % 4 : 0;
            for (int i = 0; i < count; ++i)
                items.push_back(value(depth + 1));
            return Value::array(std::move(items));
        }
        default:
            return Value::boolean(byte() & 1);
        }
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

Properties membersOf(const Value& value, const char* otherwise)
{
    if (value.kind == Value::Kind::Dictionary)
        return value.members;
    return {{QString::fromLatin1(otherwise), value}};
}

void convert(RecordedMac& mac, const Value& value)
{
    const darwin::CFTypeRef object = mac.make(value);
    collect::propertyText(object);
    if (darwin::CFGetTypeID(object) == darwin::CFDataGetTypeID()) {
        const auto data = static_cast<darwin::CFDataRef>(object);
        collect::mac::vendorFromVendorIdBytes(darwin::CFDataGetBytePtr(data),
                                              qsizetype(darwin::CFDataGetLength(data)));
    }
    const auto dict = static_cast<darwin::CFDictionaryRef>(object);
    for (const char* key : knownKeys) {
        if (const std::optional<double> n = collect::dictNumber(dict, key)) {
            collect::mac::wholeCount(*n);
            collect::mac::vramBytesFromMegabytes(*n);
            collect::mac::gpuMemoryUsed(n, n, collect::mac::wholeCount(*n), n);
        }
    }
    darwin::CFRelease(object);
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QtMessageHandler previous = qInstallMessageHandler(quiet);
    Q_UNUSED(previous);

    Reader in(data, size);
    RecordedMac mac;
    const Value first = in.value();
    convert(mac, first);

    mac.setSysctlText("machdep.cpu.brand_string", "Apple M2");
    const int parent =
        mac.addEntry({QStringLiteral("IOPCIDevice")}, membersOf(in.value(), "model"));
    mac.addEntry({QStringLiteral("IOAccelerator")}, membersOf(first, "PerformanceStatistics"),
                 parent);
    const int driver = mac.addEntry({QStringLiteral("IOBlockStorageDriver")},
                                    {{QStringLiteral("Statistics"), in.value()}});
    mac.addEntry({QStringLiteral("IOMedia")}, {{QStringLiteral("BSD Name"), in.value()}}, driver);
    HidService sensor;
    sensor.product = in.value();
    sensor.temperature = in.number();
    mac.hidServices.push_back(sensor);

    double now = 1.0;
    {
        collect::MacCollector collector([&now] { return now; });
        collector.hostInfo();
        collector.collect();
        now += 1.0;
        mac.setProperty(driver, QStringLiteral("Statistics"), in.value());
        collector.collect();
    }

    if (!mac.leaks().isEmpty() || !mac.faults().isEmpty()) {
        const QStringList problems = mac.leaks() + mac.faults();
        std::fprintf(stderr, "%s\n", qPrintable(problems.join(QLatin1Char('\n'))));
        std::abort();
    }
    return 0;
}
