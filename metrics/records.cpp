#include "metrics/records.h"

namespace metrics {

QString gpuVendorName(GpuVendor vendor)
{
    switch (vendor) {
    case GpuVendor::Nvidia:
        return QStringLiteral("nvidia");
    case GpuVendor::Amd:
        return QStringLiteral("amd");
    case GpuVendor::Intel:
        return QStringLiteral("intel");
    case GpuVendor::Apple:
        return QStringLiteral("apple");
    case GpuVendor::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

const char* cpuModeName(CpuMode mode)
{
    static const char* const names[kCpuModes] = {"user",   "nice", "system",  "idle",
                                                 "iowait", "irq",  "softirq", "steal"};
    const int at = int(mode);
    return at >= 0 && at < kCpuModes ? names[at] : "";
}

} // namespace metrics
