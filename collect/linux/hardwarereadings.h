#pragma once

#include "metrics/records.h"

#include <QString>
#include <QStringView>

#include <optional>

// What the hwmon and power_supply attribute files say, as readings. Each
// reading is held to metrics/readingrules.h: a value no machine can have
// is no value.
namespace collect {

// The texts of one battery's power_supply attributes, as read; a file the
// battery does not have is empty text.
struct BatteryTexts
{
    QString status;
    QString capacity;                            // percent
    QString energyNow, energyFull, energyDesign; // microwatt-hours
    QString chargeNow, chargeFull, chargeDesign; // microampere-hours
    QString voltageNow;                          // microvolts
    QString powerNow;                            // microwatts
    QString currentNow; // microamperes, negative on some drivers when discharging
    QString cycleCount;
    QString timeToEmpty, timeToFull; // seconds
};

// "Charging", "Discharging", "Full", "Not charging"; Unknown for anything else.
metrics::BatteryState batteryState(QStringView status);

// Everything but the name. The charge comes from `capacity`, else from the
// energy or charge now over full; the power from `power_now`, else from
// the current and voltage, as a magnitude (a sign that contradicts the state
// is nonsense); the times from the kernel's estimate, else from the energy
// or charge left to go over the power or current.
metrics::BatterySample batteryReadings(const BatteryTexts& texts);

// A fan*_input, fan*_min or fan*_max file as RPM, when plausible.
std::optional<double> fanRpm(QStringView text);

// A supply's `online`: whether it powers the machine.
std::optional<bool> supplyOnline(QStringView text);

// Whether a power_supply of this `type` powers the machine when online: a
// mains adapter, a USB port's charger (type USB, or the USB_C, USB_PD, ...
// of older kernels), a wireless one.
bool suppliesMachine(QStringView type);

// A temperature sensor's millidegrees as degrees Celsius, as the kernel
// gives them: none only for text that is no number, or for absolute zero
// and below, which an open or missing probe reads as.
std::optional<double> sensorCelsius(QStringView text);

// An electrical input's text in milli or micro units (scale 1e-3, 1e-6) as
// the unit itself; none for text that is no number.
std::optional<double> scaledReading(QStringView text, double scale);

// A *_fault file's text: whether the input is faulted.
bool faulted(QStringView text);

// How a sensor or fan is shown: "CHIP LABEL" ("k10temp Tctl"), or
// "CHIP FALLBACK" ("nct6798 fan2") when it has no label; the chip's name
// alone is "hwmon" when it has none. Control characters and surrounding
// blanks are left out.
QString hwmonSensorName(QStringView chip, QStringView label, QStringView fallback);

} // namespace collect
