/*
 * Maps PCI vendor ids to makers, and guesses from maker, device id and memory size whether a GPU
 * is integrated.
 */
#include "metrics/gpuclassify.h"

namespace metrics {

GpuVendor gpuVendorFromPciId(unsigned int vendorId)
{
    switch (vendorId) {
    case 0x10DE:
        return GpuVendor::Nvidia;
    case 0x1002:
    case 0x1022:
        return GpuVendor::Amd;
    case 0x8086:
        return GpuVendor::Intel;
    case 0x106B:
        return GpuVendor::Apple;
    default:
        return GpuVendor::Unknown;
    }
}

bool isLikelyIntegrated(GpuVendor vendor, unsigned int deviceId, quint64 vramBytes)
{
    constexpr quint64 kMaxSharedVram = 2147483648ULL; // 2 GiB carve-out of an APU
    switch (vendor) {
    case GpuVendor::Apple:
        return true;
    case GpuVendor::Intel: {
        // Arc (DG2) and Battlemage device ids mark Intel's discrete cards.
        const unsigned int family = deviceId & 0xFF00u;
        // The mask drops the low byte: 0x56A0 becomes 0x5600, a discrete card. An id of 0, not
        // known, counts as integrated.
        return family != 0x5600u && family != 0xE200u;
    }
    case GpuVendor::Amd:
        // A size of 0 means not known and must not pass for a small carve-out; exactly 2 GiB still
        // counts.
        return vramBytes >= 1 && vramBytes <= kMaxSharedVram;
    case GpuVendor::Nvidia:
    case GpuVendor::Unknown:
        break;
    }
    return false;
}

} // namespace metrics
