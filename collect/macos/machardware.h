#pragma once

#include "collect/macos/smcconnection.h"
#include "collect/slowreads.h"
#include "metrics/records.h"

#include <QByteArray>
#include <QList>

namespace collect {

class TemperatureSensors;

// The fans and power of a Mac from the SMC, its battery and mains adapter
// from the smart battery's registry entry, and every temperature sensor
// (the HID sensors by name, and the SMC's CPU keys where those give the CPU
// figure). Which fans and power keys there are is found at construction.
// The readings change slowly: they are read every few seconds, and the
// samples in between repeat them.
class MacHardware
{
public:
    MacHardware();

    void collect(metrics::Sample& sample, const TemperatureSensors& sensors, double nowSec);

    // How often the readings are read again, in seconds.
    static constexpr double kReadEverySec = SlowReads::kEverySec;

private:
    struct Fan
    {
        QByteArray actual; // "F0Ac"
        std::optional<double> minRpm, maxRpm;
    };

    void read(const TemperatureSensors& sensors);
    void readBattery();

    SmcConnection smc;
    QList<Fan> fans;
    bool cpuPowerKey = false;
    bool systemPowerKey = false;
    std::optional<double> readAt;
    metrics::Sample last; // the readings as last read
};

} // namespace collect
