#pragma once

// The few entry points of NVIDIA's management library (libnvidia-ml) that the
// collector calls, declared from the library's public API reference: it is
// loaded at run time, so nothing of the vendor's toolkit is needed to build.

#include <cstddef>

namespace collect::nvml {

// nvmlReturn_t
using Return = int;
constexpr Return kSuccess = 0;
constexpr Return kErrorUninitialized = 1;
constexpr Return kErrorInvalidArgument = 2;
constexpr Return kErrorNotSupported = 3;
constexpr Return kErrorNoPermission = 4;
constexpr Return kErrorNotFound = 6;
constexpr Return kErrorInsufficientSize = 7;
constexpr Return kErrorDriverNotLoaded = 9;
constexpr Return kErrorGpuIsLost = 15;
constexpr Return kErrorUnknown = 999;

// nvmlDevice_t: an opaque handle owned by the library.
struct DeviceOpaque;
using Device = DeviceOpaque*;

// nvmlMemory_t, in bytes.
struct Memory
{
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
};

// nvmlUtilization_t, in percent of the last sample period.
struct Utilization
{
    unsigned int gpu;
    unsigned int memory;
};

// nvmlPciInfo_t as nvmlDeviceGetPciInfo_v3 fills it.
struct PciInfo
{
    char busIdLegacy[16];
    unsigned int domain;
    unsigned int bus;
    unsigned int device;
    unsigned int pciDeviceId; // device id in the high 16 bits, vendor id in the low
    unsigned int pciSubSystemId;
    char busId[32]; // "00000000:01:00.0"
};

// NVML_TEMPERATURE_GPU of nvmlTemperatureSensors_t.
constexpr unsigned int kTemperatureGpu = 0;
// NVML_DEVICE_NAME_V2_BUFFER_SIZE: room for any device name.
constexpr unsigned int kDeviceNameBufferSize = 96;

extern "C" {
using InitFn = Return (*)();
using ShutdownFn = Return (*)();
using ErrorStringFn = const char* (*)(Return result);
using DeviceGetCountFn = Return (*)(unsigned int* deviceCount);
using DeviceGetHandleByIndexFn = Return (*)(unsigned int index, Device* device);
using DeviceGetNameFn = Return (*)(Device device, char* name, unsigned int length);
using DeviceGetPciInfoFn = Return (*)(Device device, PciInfo* pci);
using DeviceGetUtilizationRatesFn = Return (*)(Device device, Utilization* utilization);
using DeviceGetMemoryInfoFn = Return (*)(Device device, Memory* memory);
using DeviceGetTemperatureFn = Return (*)(Device device, unsigned int sensor,
                                          unsigned int* celsius);
using DeviceGetPowerUsageFn = Return (*)(Device device, unsigned int* milliwatts);
}

// The entry points, each found by its exported name.
struct Functions
{
    InitFn init = nullptr;                                     // nvmlInit_v2
    ShutdownFn shutdown = nullptr;                             // nvmlShutdown
    ErrorStringFn errorString = nullptr;                       // nvmlErrorString
    DeviceGetCountFn deviceGetCount = nullptr;                 // nvmlDeviceGetCount_v2
    DeviceGetHandleByIndexFn deviceGetHandleByIndex = nullptr; // nvmlDeviceGetHandleByIndex_v2
    DeviceGetNameFn deviceGetName = nullptr;                   // nvmlDeviceGetName
    DeviceGetPciInfoFn deviceGetPciInfo = nullptr;             // nvmlDeviceGetPciInfo_v3
    DeviceGetUtilizationRatesFn deviceGetUtilizationRates = nullptr;
    DeviceGetMemoryInfoFn deviceGetMemoryInfo = nullptr;
    DeviceGetTemperatureFn deviceGetTemperature = nullptr;
    DeviceGetPowerUsageFn deviceGetPowerUsage = nullptr;
};

} // namespace collect::nvml
