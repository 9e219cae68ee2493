#pragma once

#include "metrics/metricfamily.h"
#include "metrics/node/hardwareattributes.h"

#include <QList>
#include <QString>
#include <QStringView>

// node_exporter's hwmon families (hwmon_temp_celsius{chip,sensor}, ...)
// from the texts of the chips' attribute files.
namespace metrics::node {

// One chip below sys/class/hwmon, as read.
struct HwmonChipTexts
{
    QString chip;     // its label, from hwmonChipLabel()
    QString nameText; // its hwmonN/name, as read; empty when it has none
    // Its sensor files (isHwmonSensorFile()): hwmonN's, then those of its
    // device's directory, which win where both have one.
    AttributeTexts files;
};

// A name as the families' labels write it: lower case, every character but
// a-z, 0-9, ':' and '_' made '_', no '_' at either end ("coretemp.0" ->
// "coretemp_0").
QString hwmonName(QStringView name);

// What tells a chip in the `chip` label, stable across boots: its device's
// kind and name, the last two parts of the device's path below sys
// ("platform_coretemp_0", "pci0000:00_0000:00:18_3", "nvme_nvme0"); without
// a device, its name file's text; else its directory ("hwmon3").
QString hwmonChipLabel(QStringView devicePath, QStringView nameText, QStringView dir);

// Whether a file of a chip's directory is one the families are made from:
// a sensor's attribute ("temp1_input", "fan2_min", "in0_label", "pwm1") or
// a setting of the chip's ("update_interval", "beep_enable", "vrm").
bool isHwmonSensorFile(QStringView name);

// The chips' families, sorted by stem, the chips' series in the order given:
// each attribute that reads as a number in its family, scaled to the base
// unit (millidegrees, millivolts and milliamperes; microwatts and
// microjoules), `hwmon_chip_names` and `hwmon_sensor_label` as labels.
void addHwmonFamilies(const QList<HwmonChipTexts>& chips, MetricFamilies& out);

} // namespace metrics::node
