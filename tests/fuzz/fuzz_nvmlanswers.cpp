// What NVML answers, on any bytes: a card count, a name buffer, a PCI info
// record and one tick's readings, each taken from the input in that order
// (missing bytes read as zero). Whatever the library answers, the readings
// stay within the bounds every collector holds GPU readings to, and the name
// and address are read from within their buffers.

#include "collect/linux/nvmlreadings.h"
#include "tests/fuzz/fuzzcheck.h"

#include <cmath>
#include <cstring>

namespace nvml = collect::nvml;

namespace {

// The input, taken a field at a time.
class Input
{
public:
    // Keeps the pointer without copying, so the bytes must outlive this object.
    Input(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    // Fills the output completely whatever is left: asked for 4 bytes with 1 remaining, it copies
    // 1 and leaves 3 zero. The position never passes the size, so the subtraction cannot wrap.
    void take(void* out, std::size_t length)
    {
        const std::size_t n = std::min(length, size - at);
        std::memset(out, 0, length);
        if (n)
            std::memcpy(out, data + at, n);
        at += n;
    }
    // The bytes are written straight over the object, so T must be a plain type for which any bit
    // pattern will do.
    template <typename T> T value()
    {
        T v;
        take(&v, sizeof v);
        return v;
    }
    // A result that is success half of the time, else whatever the byte says.
    nvml::Return result()
    {
        // An odd byte gives the code in its upper seven bits, so 7 gives 3. An even byte means
        // success, and so does exhausted input, which reads as 0.
        const auto byte = value<std::uint8_t>();
        return byte & 1 ? nvml::Return(byte >> 1) : nvml::kSuccess;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

void checkCount(Input& in)
{
    const nvml::Return result = in.result();
    const auto count = in.value<unsigned int>();
    const std::optional<int> got = nvml::cardCount(result, count);
    // Checked in both directions: a failed call or too large a count must give nothing, and a
    // believable one must not be lost.
    const bool believable = result == nvml::kSuccess && count <= unsigned(nvml::kMostCards);
    fuzz::check(got.has_value() == believable, "a count only from a believable answer");
    if (got)
        fuzz::check(*got == int(count), "the count as answered");
}

void checkName(Input& in)
{
    // The input may fill the buffer without a terminating zero, so the size passed along is what
    // bounds the read.
    char buffer[nvml::kDeviceNameBufferSize];
    in.take(buffer, sizeof buffer);
    const QString name = nvml::cardName(buffer, sizeof buffer);
    fuzz::check(name.size() <= qsizetype(sizeof buffer), "no longer than its buffer", name);
    fuzz::check(name == name.simplified(), "trimmed, single spaces", name);
    for (const QChar c : name)
        fuzz::check(c.category() != QChar::Other_Control, "no control characters", name);
}

void checkAddress(Input& in)
{
    nvml::PciInfo pci;
    in.take(&pci, sizeof pci);
    // Having no address is an accepted outcome for arbitrary bytes; the checks below apply once
    // one is given.
    const std::optional<collect::PciAddress> address = nvml::cardAddress(pci);
    if (!address)
        return;
    // The device number has 5 bits and the function 3, hence 31 and 7.
    fuzz::check(address->device <= 31 && address->function <= 7, "a PCI device and function");
    // The address reads back from the form sysfs writes it in.
    const QString written = QStringLiteral("%1:%2:%3.%4")
                                .arg(address->domain, 4, 16, QLatin1Char('0'))
                                .arg(address->bus, 2, 16, QLatin1Char('0'))
                                .arg(address->device, 2, 16, QLatin1Char('0'))
                                .arg(address->function);
    fuzz::check(collect::parsePciAddress(written) == address, "the same address as written",
                written);
}

void checkReadings(Input& in)
{
    nvml::Answers answers;
    // The low four bits choose which questions have a result; the others stay unset. With 5,
    // utilisation and temperature are answered, memory and power are not. Each bit set takes one
    // more byte and shifts what follows.
    if (const auto asked = in.value<std::uint8_t>(); asked) {
        if (asked & 1)
            answers.utilizationResult = in.result();
        if (asked & 2)
            answers.memoryResult = in.result();
        if (asked & 4)
            answers.temperatureResult = in.result();
        if (asked & 8)
            answers.powerResult = in.result();
    }
    // Filled in even where the result is unset or a failure, so a reading that ignores its result
    // shows up below.
    answers.utilization = in.value<nvml::Utilization>();
    answers.memory = in.value<nvml::Memory>();
    answers.celsius = in.value<unsigned int>();
    answers.milliwatts = in.value<unsigned int>();

    auto succeeded = [](const std::optional<nvml::Return>& r) { return r && *r == nvml::kSuccess; };
    const nvml::Readings got = nvml::readings(answers);

    fuzz::check(!got.utilPct || succeeded(answers.utilizationResult), "utilisation only answered");
    if (got.utilPct)
        fuzz::check(*got.utilPct >= 0.0 && *got.utilPct <= 100.0, "utilisation within 0..100");
    // Together with the range check, this means an answer above 100 must be brought into range,
    // not dropped. The other readings may be missing even after success.
    if (succeeded(answers.utilizationResult))
        fuzz::check(got.utilPct.has_value(), "an answered utilisation is kept");

    // Also what allows the use to be dereferenced below when just the size has been tested.
    fuzz::check(got.memTotalBytes.has_value() == got.memUsedBytes.has_value(),
                "memory size and use together");
    fuzz::check(!got.memTotalBytes || succeeded(answers.memoryResult), "memory only answered");
    if (got.memTotalBytes) {
        fuzz::check(*got.memTotalBytes == answers.memory.total, "the size as answered");
        fuzz::check(*got.memUsedBytes <= *got.memTotalBytes, "never more in use than there is");
    }

    fuzz::check(!got.tempC || succeeded(answers.temperatureResult), "temperature only answered");
    // Both limits are exclusive: exactly 1 or 150 degrees must not come through.
    if (got.tempC)
        fuzz::check(std::isfinite(*got.tempC) && *got.tempC > 1.0 && *got.tempC < 150.0,
                    "temperature within the plausible range");

    fuzz::check(!got.powerW || succeeded(answers.powerResult), "power only answered");
    if (got.powerW)
        fuzz::check(*got.powerW >= 0.0 && *got.powerW <= nvml::kMostWatts,
                    "power within what a card draws");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One input is shared, so each check starts where the previous one stopped. Reordering them
    // changes what a stored input means.
    Input in(data, size);
    checkCount(in);
    checkName(in);
    checkAddress(in);
    checkReadings(in);
    return 0;
}
