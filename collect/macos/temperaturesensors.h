#pragma once

#include "collect/macos/darwin.h"
#include "collect/macos/smcconnection.h"
#include "metrics/records.h"

#include <QList>

#include <memory>
#include <optional>

namespace collect {

// CPU and GPU temperatures of a Mac, in degrees Celsius. The HID event
// system's temperature services are found once, at construction; the SMC is
// opened only when none of them is a CPU sensor, and serves only the CPU.
class TemperatureSensors
{
public:
    // Finds the sensors and logs what was found; never fails.
    TemperatureSensors();
    ~TemperatureSensors();
    TemperatureSensors(const TemperatureSensors&) = delete;
    TemperatureSensors& operator=(const TemperatureSensors&) = delete;

    // The hottest CPU sensor, else the first SMC CPU key that answers.
    std::optional<double> cpuTempC() const;
    // The hottest GPU sensor.
    std::optional<double> gpuTempC() const;
    // Every HID temperature sensor by its name, in order of name, and the
    // SMC's CPU keys that answer where the SMC gives the CPU figure ("SMC TC0D").
    QList<metrics::TemperatureSample> namedReadings() const;
    // A temperature SMC key (four characters), decoded by the type the SMC
    // gives for it; none for a type that is not a number.
    std::optional<double> readSmcTemperature(const char* key) const;

private:
    void discoverHidSensors();
    bool setTemperatureMatching();
    std::optional<double> hottestReading(const QList<darwin::IOHIDServiceClientRef>& sensors) const;

    darwin::IOHIDEventSystemClientRef hidClient = nullptr;
    darwin::CFArrayRef hidServices = nullptr;
    // Borrowed from hidServices, which keeps them alive.
    QList<darwin::IOHIDServiceClientRef> cpuSensors;
    QList<darwin::IOHIDServiceClientRef> gpuSensors;
    QList<std::pair<QString, darwin::IOHIDServiceClientRef>> namedSensors;
    std::unique_ptr<SmcConnection> smc; // where no HID sensor gives the CPU figure
};

} // namespace collect
