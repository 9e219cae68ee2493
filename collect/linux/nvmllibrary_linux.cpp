/*
 * Loads the management library with dlopen, looks up its entry points and initialises it. An
 * NvmlLibrary is made only after nvmlInit has succeeded, so the destructor can shut down and
 * unload without checking anything. Each failure before that returns null with the reason in why,
 * closing the handle if there is one.
 */
#include "collect/linux/nvmllibrary.h"

#include <QFile>

#include <dlfcn.h>

namespace collect {

namespace {

// Stores the symbol under the function type of the field it fills. missing keeps the first name
// not found, so open() can look up all of them and check once at the end.
template <typename F> bool find(void* handle, const char* name, F& function, QString& missing)
{
    function = reinterpret_cast<F>(dlsym(handle, name));
    if (!function && missing.isEmpty())
        missing = QString::fromLatin1(name);
    return function != nullptr;
}

// The library's own words for a result, bounded: the text is not ours.
QString describe(nvml::ErrorStringFn errorString, nvml::Return result)
{
    const char* text = errorString(result);
    if (!text)
        return QString::number(result);
    // Result 3 with the text "Not Supported" reads "Not Supported (3)".
    return QStringLiteral("%1 (%2)")
        .arg(QString::fromUtf8(text, qsizetype(qstrnlen(text, 256))))
        .arg(result);
}

} // namespace

std::unique_ptr<NvmlLibrary> NvmlLibrary::open(const QString& fileName, QString& why)
{
    // RTLD_LOCAL: its symbols stay its own, so two libraries can never mix.
    void* handle = dlopen(QFile::encodeName(fileName).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror() clears its message when read, so it is called once and the pointer kept.
        const char* error = dlerror();
        why = QStringLiteral("%1 cannot be loaded: %2")
                  .arg(fileName, error ? QString::fromLocal8Bit(error) : QStringLiteral("unknown"));
        return nullptr;
    }

    nvml::Functions f;
    QString missing;
    find(handle, "nvmlInit_v2", f.init, missing);
    find(handle, "nvmlShutdown", f.shutdown, missing);
    find(handle, "nvmlErrorString", f.errorString, missing);
    find(handle, "nvmlDeviceGetCount_v2", f.deviceGetCount, missing);
    find(handle, "nvmlDeviceGetHandleByIndex_v2", f.deviceGetHandleByIndex, missing);
    find(handle, "nvmlDeviceGetName", f.deviceGetName, missing);
    find(handle, "nvmlDeviceGetPciInfo_v3", f.deviceGetPciInfo, missing);
    find(handle, "nvmlDeviceGetUtilizationRates", f.deviceGetUtilizationRates, missing);
    find(handle, "nvmlDeviceGetMemoryInfo", f.deviceGetMemoryInfo, missing);
    find(handle, "nvmlDeviceGetTemperature", f.deviceGetTemperature, missing);
    find(handle, "nvmlDeviceGetPowerUsage", f.deviceGetPowerUsage, missing);
    if (!missing.isEmpty()) {
        why = QStringLiteral("%1 has no %2").arg(fileName, missing);
        dlclose(handle);
        return nullptr;
    }

    const nvml::Return result = f.init();
    if (result != nvml::kSuccess) {
        // The text comes from the library's own code, so it must be fetched before dlclose. There
        // is no shutdown here, since nothing was initialised.
        why = QStringLiteral("nvmlInit failed: %1").arg(describe(f.errorString, result));
        dlclose(handle);
        return nullptr;
    }
    // The constructor is private, out of reach of std::make_unique.
    return std::unique_ptr<NvmlLibrary>(new NvmlLibrary(handle, f));
}

NvmlLibrary::NvmlLibrary(void* handle, const nvml::Functions& functions)
    : handle(handle), functions(functions)
{
}

NvmlLibrary::~NvmlLibrary()
{
    // Must come first: dlclose may unmap the code this calls.
    functions.shutdown();
    dlclose(handle);
}

QString NvmlLibrary::errorText(nvml::Return result) const
{
    return describe(functions.errorString, result);
}

} // namespace collect
