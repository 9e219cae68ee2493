#pragma once

#include "metrics/jsonwriter.h"
#include "metrics/records.h"

// The sample's fans, batteries, temperature sensors, electrical inputs and
// power, written straight into the message's text.
namespace metrics::json {

void writeBatteries(JsonWriter& w, const QList<BatterySample>& batteries);
void writeElectrical(JsonWriter& w, const QList<ElectricalSample>& electrical);
void writeFans(JsonWriter& w, const QList<FanSample>& fans);
void writePower(JsonWriter& w, const PowerSample& power);
void writeTemperatures(JsonWriter& w, const QList<TemperatureSample>& temperatures);

} // namespace metrics::json
