#pragma once

#include "collect/linux/nvmlapi.h"
#include "collect/linux/pciaddress.h"

#include <QString>

#include <cstddef>
#include <optional>

// What NVML answers, turned into readings under the rules every collector
// holds GPU readings to. The library is not ours: any answer may be garbage,
// and garbage gives an empty or clamped reading, never a wrong one.
namespace collect::nvml {

// More cards than any machine carries: a count above it is garbage.
constexpr int kMostCards = 64;
// More than any one card draws; a power reading above it is garbage.
constexpr double kMostWatts = 10000.0;

// How many cards to look at: none when the count failed or is not believable
// (a negative count comes back as a huge unsigned one).
std::optional<int> cardCount(Return result, unsigned int count);

// The name in a buffer that the library may not have terminated: up to the
// first NUL or the end of the buffer, trimmed, control characters as spaces.
QString cardName(const char* buffer, std::size_t size);

// The card's address from its bus id text, else from the legacy text; none
// when neither reads as an address.
std::optional<PciAddress> cardAddress(const PciInfo& pci);

// One card's answers on one tick. A reading that was not asked for has no
// result.
struct Answers
{
    std::optional<Return> utilizationResult;
    Utilization utilization{};
    std::optional<Return> memoryResult;
    Memory memory{};
    std::optional<Return> temperatureResult;
    unsigned int celsius = 0;
    std::optional<Return> powerResult;
    unsigned int milliwatts = 0;
};

struct Readings
{
    std::optional<double> utilPct;
    std::optional<quint64> memTotalBytes;
    std::optional<quint64> memUsedBytes;
    std::optional<double> tempC;
    std::optional<double> powerW;
};

// Only successful answers give readings: utilisation held to 0..100, memory
// only with a total and never more in use than the total, temperature only
// when plausible, power in watts only up to kMostWatts.
Readings readings(const Answers& answers);

} // namespace collect::nvml
