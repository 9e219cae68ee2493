/*
 * Builds the class where no library is loaded: open() gives only a reason and null, so no object
 * comes to exist and the other members merely complete the class.
 */
#include "collect/linux/nvmllibrary.h"

namespace collect {

// NVIDIA's management library is read on Linux only.
std::unique_ptr<NvmlLibrary> NvmlLibrary::open(const QString& fileName, QString& why)
{
    why = QStringLiteral("%1 is not read on this system").arg(fileName);
    return nullptr;
}

NvmlLibrary::NvmlLibrary(void* handle, const nvml::Functions& functions)
    : handle(handle), functions(functions)
{
}

NvmlLibrary::~NvmlLibrary() = default;

QString NvmlLibrary::errorText(nvml::Return result) const
{
    return QString::number(result);
}

} // namespace collect
