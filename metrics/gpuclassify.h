#pragma once

#include "metrics/records.h"

namespace metrics {

// The maker behind a PCI vendor id; Unknown for ids not listed.
GpuVendor gpuVendorFromPciId(unsigned int vendorId);

// Whether a GPU is most likely integrated in the CPU package, from what can
// be known without a vendor driver: the maker, the PCI device id (0 when not
// known) and the size of its own memory (0 when not known).
bool isLikelyIntegrated(GpuVendor vendor, unsigned int deviceId, quint64 vramBytes);

} // namespace metrics
