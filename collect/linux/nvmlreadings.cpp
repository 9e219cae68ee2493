/*
 * Judges NVML's raw answers without calling the library, so each function depends on its arguments
 * alone. Text is first cut to its buffer, then cleaned or parsed; numbers become readings only if
 * their call succeeded and they pass their limits.
 */
#include "collect/linux/nvmlreadings.h"

#include "metrics/readingrules.h"

#include <cstring>

namespace collect::nvml {

namespace {

// An empty result means the reading was not asked for, and counts like a failure.
bool succeeded(const std::optional<Return>& result)
{
    return result && *result == kSuccess;
}

// Text in a fixed buffer that need not end in a NUL.
QStringView bounded(const char* buffer, std::size_t size, QString& storage)
{
    const void* nul = std::memchr(buffer, 0, size);
    const std::size_t length = nul ? std::size_t(static_cast<const char*>(nul) - buffer) : size;
    storage = QString::fromUtf8(buffer, qsizetype(length));
    return storage;
}

} // namespace

std::optional<int> cardCount(Return result, unsigned int count)
{
    if (result != kSuccess || count > unsigned(kMostCards))
        return std::nullopt;
    // The limit was checked while still unsigned, so the cast cannot overflow. Zero cards is a
    // valid count.
    return int(count);
}

QString cardName(const char* buffer, std::size_t size)
{
    QString name;
    bounded(buffer, size, name);
    for (QChar& c : name) {
        if (c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter)
            c = u' ';
    }
    // Also joins runs of blanks, so two control characters in a row leave one space.
    return name.simplified();
}

std::optional<PciAddress> cardAddress(const PciInfo& pci)
{
    QString text;
    if (const auto address = parsePciAddress(bounded(pci.busId, sizeof pci.busId, text)))
        return address;
    // Reusing text overwrites what the first view pointed to, which is no longer needed by then.
    return parsePciAddress(bounded(pci.busIdLegacy, sizeof pci.busIdLegacy, text));
}

Readings readings(const Answers& answers)
{
    Readings out;
    if (succeeded(answers.utilizationResult))
        out.utilPct = metrics::clampedPercent(double(answers.utilization.gpu));
    if (succeeded(answers.memoryResult) && answers.memory.total > 0) {
        out.memTotalBytes = answers.memory.total;
        out.memUsedBytes = metrics::usedWithinTotal(answers.memory.used, answers.memory.total);
    }
    if (succeeded(answers.temperatureResult) && metrics::isValidTemperature(answers.celsius))
        out.tempC = double(answers.celsius);
    if (succeeded(answers.powerResult)) {
        // 25500 milliwatts become 25.5 W.
        const double watts = double(answers.milliwatts) / 1000.0;
        if (watts <= kMostWatts)
            out.powerW = watts;
    }
    return out;
}

} // namespace collect::nvml
