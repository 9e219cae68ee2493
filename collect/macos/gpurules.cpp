/*
 * Turns the raw values of an accelerator's registry entry into a GPU's maker, name, load and
 * memory figures. The functions keep no state, and an unusable load or memory reading comes back
 * as no value, not as 0. Memory doubles pass through wholeCount first, so negative, NaN and
 * oversized numbers are dropped before any integer arithmetic.
 */
#include "collect/macos/gpurules.h"

#include "metrics/gpuclassify.h"
#include "metrics/readingrules.h"

#include <algorithm>
#include <cmath>

namespace collect::mac {

metrics::GpuVendor vendorFromVendorIdBytes(const unsigned char* bytes, qsizetype length)
{
    if (!bytes || length < 4)
        return metrics::GpuVendor::Apple;
    // Built byte by byte, so the host's byte order and the buffer's alignment don't matter: DE 10
    // 00 00 gives 0x10DE.
    const quint32 id = quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 |
                       quint32(bytes[3]) << 24;
    if (id == 0)
        return metrics::GpuVendor::Apple;
    return metrics::gpuVendorFromPciId(id & 0xFFFFu);
}

QString fallbackGpuName(metrics::GpuVendor vendor, const QString& cpuModel)
{
    if (vendor == metrics::GpuVendor::Apple) {
        const QString chip = cpuModel.trimmed();
        return (chip.isEmpty() ? QStringLiteral("Apple") : chip) + QLatin1String(" GPU");
    }
    return QStringLiteral("GPU");
}

std::optional<double> utilisationPercent(std::optional<double> reported)
{
    // Finiteness is tested before the clamp, which would let NaN through; 130 becomes 100.
    if (!reported || !std::isfinite(*reported))
        return std::nullopt;
    return std::clamp(*reported, 0.0, 100.0);
}

std::optional<quint64> wholeCount(double value)
{
    // 2^64 is the first double that no longer fits; NaN fails both tests.
    if (!(value >= 0.0 && value < 18446744073709551616.0))
        return std::nullopt;
    return static_cast<quint64>(value);
}

std::optional<quint64> vramBytesFromMegabytes(double megabytes)
{
    const std::optional<quint64> whole = wholeCount(megabytes);
    // 2^44 megabytes are 2^64 bytes, so from there on the shift would lose the top bits.
    if (!whole || *whole >= (quint64(1) << 44))
        return std::nullopt;
    return *whole << 20;
}

std::optional<quint64> gpuMemoryUsed(std::optional<double> vramUsedBytes,
                                     std::optional<double> vramFreeBytes,
                                     std::optional<quint64> memTotalBytes,
                                     std::optional<double> inUseSystemMemory)
{
    // A used figure that wholeCount rejects falls through to the free figure.
    if (vramUsedBytes) {
        if (const auto used = wholeCount(*vramUsedBytes))
            return used;
    }
    if (vramFreeBytes && memTotalBytes) {
        if (const auto free = wholeCount(*vramFreeBytes))
            return metrics::usedFromFree(*memTotalBytes, *free);
    }
    if (inUseSystemMemory)
        return wholeCount(*inUseSystemMemory);
    return std::nullopt;
}

} // namespace collect::mac
