#pragma once

#include "collect/linux/nvmlapi.h"

#include <QString>

#include <memory>

namespace collect {

// NVIDIA's management library, loaded and initialised: open() finds every
// entry point and calls nvmlInit once; the destructor calls nvmlShutdown and
// unloads it. Only Linux loads it; elsewhere open() always says why not.
class NvmlLibrary
{
public:
    // The library at fileName ("libnvidia-ml.so.1", found the way the dynamic
    // loader finds libraries), initialised; none, with the reason in why,
    // when it cannot be loaded, lacks an entry point or does not initialise.
    static std::unique_ptr<NvmlLibrary> open(const QString& fileName, QString& why);

    ~NvmlLibrary();
    NvmlLibrary(const NvmlLibrary&) = delete;
    NvmlLibrary& operator=(const NvmlLibrary&) = delete;

    const nvml::Functions& api() const { return functions; }

    // The library's own words for a result ("Not Supported"), or its number.
    QString errorText(nvml::Return result) const;

private:
    NvmlLibrary(void* handle, const nvml::Functions& functions);

    // The loaded library; unused where nothing is loaded.
    [[maybe_unused]] void* handle;
    nvml::Functions functions;
};

} // namespace collect
