/*
 * Finds the temperature sensors of a Mac once, at construction, and reads them afresh on each
 * request. Discovery asks the HID event system for its temperature services and sorts them by
 * product name into CPU, GPU and named lists, whose bare pointers stay valid through the service
 * array held until destruction. The SMC connection is made only if the CPU list ends up empty, so
 * discovery has to run first. The readings pass a validity check before they are given out, and a
 * sensor that gives nothing usable yields an empty value rather than an error.
 */
#include "collect/macos/temperaturesensors.h"

#include "collect/macos/cfref.h"
#include "collect/macos/registryreads.h"
#include "collect/macos/registryvalues.h"
#include "collect/macos/sensorrules.h"

#include <QDebug>
#include <QHash>

#include <algorithm>

namespace collect {

namespace {

// The HID usage of the temperature services.
constexpr int temperatureUsagePage = 0xFF00;
constexpr int temperatureUsage = 5;

// The CPU proximity and die keys, in the order they are tried.
constexpr const char* smcCpuKeys[] = {"TC0P", "TC0D", "TC0E", "TC0F"};

// CFNumberCreate copies the int it is pointed at, so the address of a parameter will do. The type
// constant has to match a C int, and the CfRef owns the new number.
CfRef<darwin::CFNumberRef> cfInt(int value)
{
    return CfRef<darwin::CFNumberRef>(
        darwin::CFNumberCreate(darwin::kCFAllocatorDefault, darwin::kCFNumberIntType, &value));
}

} // namespace

TemperatureSensors::TemperatureSensors()
{
    discoverHidSensors();
    // Discovery may return early with nothing found; the CPU list is then empty and the SMC takes
    // over, so each early return there also leads here.
    if (cpuSensors.isEmpty())
        smc = std::make_unique<SmcConnection>();
    qInfo().noquote() << "Temperature sensors:" << cpuSensors.size() << "CPU (HID),"
                      << gpuSensors.size() << "GPU (HID), SMC"
                      << (smc && smc->isOpen() ? "open" : "not used");
}

TemperatureSensors::~TemperatureSensors()
{
    // Both references come from Create or Copy calls and are owned here. Either may be null after
    // an early return from discovery, and CFRelease crashes on null.
    if (hidServices)
        darwin::CFRelease(hidServices);
    if (hidClient)
        darwin::CFRelease(hidClient);
}

void TemperatureSensors::discoverHidSensors()
{
    hidClient = darwin::IOHIDEventSystemClientCreate(darwin::kCFAllocatorDefault);
    if (!hidClient)
        return;
    // Without the matching the list would hold every HID service, not only
    // the temperature ones.
    if (!setTemperatureMatching())
        return;
    hidServices = darwin::IOHIDEventSystemClientCopyServices(hidClient);
    if (!hidServices)
        return;

    const CfRef<darwin::CFStringRef> productKey = cfString("Product");
    QList<darwin::IOHIDServiceClientRef> dieSensors;
    for (darwin::CFIndex i = 0; i < darwin::CFArrayGetCount(hidServices); ++i) {
        auto service = static_cast<darwin::IOHIDServiceClientRef>(
            const_cast<void*>(darwin::CFArrayGetValueAtIndex(hidServices, i)));
        // Without the key no service can be named, so all are passed over and the lists stay
        // empty.
        if (!service || !productKey)
            continue;
        const CfRef<darwin::CFTypeRef> product(
            darwin::IOHIDServiceClientCopyProperty(service, productKey.get()));
        const QString name = propertyText(product.get());
        // A service without a name is left out of the named readings but still goes through the
        // classification below.
        if (!name.isEmpty())
            namedSensors.append({name, service});
        switch (mac::classifySensorName(name)) {
        case mac::SensorKind::Cpu:
            cpuSensors.append(service);
            break;
        case mac::SensorKind::Gpu:
            gpuSensors.append(service);
            break;
        // Die sensors are set aside until the loop ends, because only then is it known whether a
        // CPU sensor exists.
        case mac::SensorKind::Die:
            dieSensors.append(service);
            break;
        case mac::SensorKind::Unused:
            break;
        }
    }
    // The die sensors stand in only where there is no "ACC MTR" sensor.
    if (cpuSensors.isEmpty())
        cpuSensors = dieSensors;
    // By name, the same from start to start; a name that repeats is numbered.
    std::stable_sort(namedSensors.begin(), namedSensors.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The count is taken under the unchanged name, before the suffix is added. Three services
    // called "NAND" become "NAND", "NAND 2" and "NAND 3", and the stable sort keeps them in the
    // order the system listed them.
    QHash<QString, int> seen;
    for (auto& [name, service] : namedSensors) {
        const int count = ++seen[name];
        if (count > 1)
            name += QStringLiteral(" %1").arg(count);
    }
}

bool TemperatureSensors::setTemperatureMatching()
{
    const CfRef<darwin::CFStringRef> pageKey = cfString("PrimaryUsagePage");
    const CfRef<darwin::CFStringRef> usageKey = cfString("PrimaryUsage");
    const CfRef<darwin::CFNumberRef> page = cfInt(temperatureUsagePage);
    const CfRef<darwin::CFNumberRef> usage = cfInt(temperatureUsage);
    if (!pageKey || !usageKey || !page || !usage)
        return false;

    // Keys and values pair up by position, and the 2 passed below is the length of both arrays.
    // The type callbacks make the dictionary retain its members, so the local references may be
    // released on return.
    const void* keys[] = {pageKey.get(), usageKey.get()};
    const void* values[] = {page.get(), usage.get()};
    const CfRef<darwin::CFDictionaryRef> matching(darwin::CFDictionaryCreate(
        darwin::kCFAllocatorDefault, keys, values, 2, &darwin::kCFTypeDictionaryKeyCallBacks,
        &darwin::kCFTypeDictionaryValueCallBacks));
    if (!matching)
        return false;
    // This has to come before the services are copied, since it decides which ones the client
    // lists.
    darwin::IOHIDEventSystemClientSetMatching(hidClient, matching.get());
    return true;
}

std::optional<double> TemperatureSensors::cpuTempC() const
{
    // A Mac with HID CPU sensors has no SMC connection, so when none of them gives a valid reading
    // the result is empty and no SMC key is tried.
    if (const std::optional<double> hid = hottestReading(cpuSensors))
        return hid;
    if (!smc || !smc->isOpen())
        return std::nullopt;
    // The first key with a valid figure wins, not the hottest: if TC0P gives none and TC0D reads
    // 61, the answer is 61 and TC0E is not asked.
    for (const char* key : smcCpuKeys) {
        if (const std::optional<double> celsius = readSmcTemperature(key))
            return celsius;
    }
    return std::nullopt;
}

std::optional<double> TemperatureSensors::gpuTempC() const
{
    return hottestReading(gpuSensors);
}

std::optional<double> TemperatureSensors::readSmcTemperature(const char* key) const
{
    if (!smc)
        return std::nullopt;
    // Decoded by the key's own type: a float key read as sp78 would give a
    // figure that looks plausible and is not.
    const std::optional<double> celsius = smc->readNumber(key);
    // A key that cannot be read and a figure outside the valid range both come back empty, which
    // lets the callers move on to the next key.
    if (!celsius || !mac::isValidTemperature(*celsius))
        return std::nullopt;
    return celsius;
}

QList<metrics::TemperatureSample> TemperatureSensors::namedReadings() const
{
    QList<metrics::TemperatureSample> readings;
    for (const auto& [name, sensor] : namedSensors) {
        const CfRef<darwin::IOHIDEventRef> event(darwin::IOHIDServiceClientCopyEvent(
            sensor, darwin::hidEventTypeTemperature, nullptr, 0));
        std::optional<double> celsius;
        if (event)
            celsius =
                darwin::IOHIDEventGetFloatValue(event.get(), darwin::hidTemperatureLevelField);
        // An invalid reading is cleared but the sensor keeps its row, so the set of HID names
        // stays the same from sample to sample. SMC keys below are added only when they answer.
        if (celsius && !mac::isValidTemperature(*celsius))
            celsius.reset();
        readings.append({name, celsius, std::nullopt});
    }
    // The SMC's CPU keys where they give the CPU figure.
    for (const char* key : smcCpuKeys) {
        if (const std::optional<double> celsius = readSmcTemperature(key))
            readings.append(
                {QStringLiteral("SMC ") + QLatin1String(key, 4), celsius, std::nullopt});
    }
    return readings;
}

std::optional<double>
TemperatureSensors::hottestReading(const QList<darwin::IOHIDServiceClientRef>& sensors) const
{
    QList<double> readings;
    for (darwin::IOHIDServiceClientRef sensor : sensors) {
        const CfRef<darwin::IOHIDEventRef> event(darwin::IOHIDServiceClientCopyEvent(
            sensor, darwin::hidEventTypeTemperature, nullptr, 0));
        // A sensor without an event is skipped, so it adds no false zero; hottestValid then
        // chooses among the remaining readings.
        if (!event)
            continue;
        readings.append(
            darwin::IOHIDEventGetFloatValue(event.get(), darwin::hidTemperatureLevelField));
    }
    return mac::hottestValid(readings);
}

} // namespace collect
