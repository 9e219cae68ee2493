#pragma once

#include "metrics/records.h"

#include <optional>

namespace collect::mac {

// The maker named by an accelerator's "vendor-id" bytes (a little-endian
// 32-bit PCI vendor id in the first four). Apple GPUs carry no vendor id, so
// Apple is the answer when there are fewer than four bytes or the id is 0.
metrics::GpuVendor vendorFromVendorIdBytes(const unsigned char* bytes, qsizetype length);

// The name of a GPU whose registry entry has no "model": an Apple GPU is
// named after the chip ("Apple M2 GPU"), or "Apple GPU" when the chip's name
// is not known.
QString fallbackGpuName(metrics::GpuVendor vendor, const QString& cpuModel);

// "Device Utilization %" as a share from 0 to 100; no value when it is not a
// finite number.
std::optional<double> utilisationPercent(std::optional<double> reported);

// A registry number as a whole count: truncated, and no value when it is not
// a number from 0 to the largest 64-bit count.
std::optional<quint64> wholeCount(double value);

// "VRAM,totalMB" in bytes: whole megabytes; no value when it is not a count
// of megabytes that fits in 64 bits of bytes.
std::optional<quint64> vramBytesFromMegabytes(double megabytes);

// GPU memory in use, from what the performance statistics give: the used
// bytes; else the total less the free bytes (0 when more is free than there
// is); else the system memory in use by the GPU; else no value.
std::optional<quint64> gpuMemoryUsed(std::optional<double> vramUsedBytes,
                                     std::optional<double> vramFreeBytes,
                                     std::optional<quint64> memTotalBytes,
                                     std::optional<double> inUseSystemMemory);

} // namespace collect::mac
