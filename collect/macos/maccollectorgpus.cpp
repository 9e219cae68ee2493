/*
 * Appends one record for each accelerator service in the IOKit registry. The vendor is settled
 * first, because the fallback name, the integrated flag and the temperature depend on it; the
 * total memory comes next, because the integrated flag and readGpuLoad() use it. Properties that
 * cannot be read leave their fields unset or at a fallback, and the GPU is listed all the same.
 */
#include "collect/macos/maccollector.h"

#include "collect/macos/gpurules.h"
#include "collect/macos/registryreads.h"
#include "collect/macos/registryvalues.h"
#include "collect/macos/temperaturesensors.h"
#include "metrics/gpuclassify.h"

namespace collect {

namespace {

// Current load from the accelerator's own "PerformanceStatistics".
void readGpuLoad(darwin::io_registry_entry_t service, metrics::GpuSample& gpu)
{
    darwin::CFMutableDictionaryRef created = nullptr;
    if (darwin::IORegistryEntryCreateCFProperties(service, &created, darwin::kCFAllocatorDefault,
                                                  0) != darwin::kernSuccess)
        return;
    // The Create call hands over a reference, and CfRef takes it before the checks that may
    // return.
    const CfRef<darwin::CFDictionaryRef> properties(created);
    if (!isCfKind(properties.get(), darwin::CFDictionaryGetTypeID()))
        return;
    const CfRef<darwin::CFStringRef> key = cfString("PerformanceStatistics");
    if (!key)
        return;
    // A borrowed reference, so it is not put in a CfRef; it is valid only while properties lives.
    const darwin::CFTypeRef value = darwin::CFDictionaryGetValue(properties.get(), key.get());
    if (!isCfKind(value, darwin::CFDictionaryGetTypeID()))
        return;

    const auto statistics = static_cast<darwin::CFDictionaryRef>(value);
    gpu.utilPct = mac::utilisationPercent(dictNumber(statistics, "Device Utilization %"));
    // gpu.memTotalBytes is an input here, so the caller must have filled it in already.
    gpu.memUsedBytes = mac::gpuMemoryUsed(
        dictNumber(statistics, "vramUsedBytes"), dictNumber(statistics, "vramFreeBytes"),
        gpu.memTotalBytes, dictNumber(statistics, "In use system memory"));
}

} // namespace

void MacCollector::collectGpus(metrics::Sample& sample)
{
    const IoObject iterator = matchingServices("IOAccelerator");
    if (!iterator)
        return;
    while (const darwin::io_object_t next = darwin::IOIteratorNext(iterator.get())) {
        const IoObject service(next);
        metrics::GpuSample gpu;
        // The number of GPUs already in the sample: 0 for the first, 1 for the second.
        gpu.index = int(sample.gpus.size());
        // Stands unless a "vendor-id" of the data type is found on the service or one of its
        // ancestors.
        gpu.vendor = metrics::GpuVendor::Apple;

        const CfRef<darwin::CFTypeRef> vendorId =
            searchRegistryProperty(service.get(), "vendor-id");
        if (isCfKind(vendorId.get(), darwin::CFDataGetTypeID())) {
            const auto data = static_cast<darwin::CFDataRef>(vendorId.get());
            gpu.vendor = mac::vendorFromVendorIdBytes(darwin::CFDataGetBytePtr(data),
                                                      qsizetype(darwin::CFDataGetLength(data)));
        }

        gpu.name = propertyText(searchRegistryProperty(service.get(), "model").get());
        // Runs after the vendor is known, since the fallback is chosen from it and the CPU's
        // model.
        if (gpu.name.isEmpty())
            gpu.name = mac::fallbackGpuName(gpu.vendor, cpuModel);

        const CfRef<darwin::CFTypeRef> vram = searchRegistryProperty(service.get(), "VRAM,totalMB");
        double megabytes = 0.0;
        // Without a number here the total stays unset, and the integrated test below is given 0
        // bytes.
        if (isCfKind(vram.get(), darwin::CFNumberGetTypeID()) &&
            darwin::CFNumberGetValue(static_cast<darwin::CFNumberRef>(vram.get()),
                                     darwin::kCFNumberDoubleType, &megabytes))
            gpu.memTotalBytes = mac::vramBytesFromMegabytes(megabytes);

        // No device id is read from the registry, so every Intel GPU counts as integrated.
        gpu.integrated = gpu.vendor == metrics::GpuVendor::Apple ||
                         metrics::isLikelyIntegrated(gpu.vendor, 0, gpu.memTotalBytes.value_or(0));

        readGpuLoad(service.get(), gpu);

        // The sensors give one GPU figure, not one per service, and it is taken only for a GPU
        // whose vendor is Apple.
        if (gpu.vendor == metrics::GpuVendor::Apple)
            gpu.tempC = sensors->gpuTempC();
        sample.gpus.append(gpu);
    }
}

} // namespace collect
