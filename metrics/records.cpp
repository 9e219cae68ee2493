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

} // namespace metrics
