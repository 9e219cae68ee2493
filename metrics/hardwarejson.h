#pragma once

#include "metrics/jsonwriter.h"
#include "metrics/records.h"

#include <QJsonArray>
#include <QJsonObject>

// The sample's fans, batteries, temperature sensors and power, both as
// built objects and written straight into the text, with the same values.
namespace metrics::json {

QJsonArray batteriesToJson(const QList<BatterySample>& batteries);
QJsonArray fansToJson(const QList<FanSample>& fans);
QJsonObject powerToJson(const PowerSample& power);
QJsonArray temperaturesToJson(const QList<TemperatureSample>& temperatures);

void writeBatteries(JsonWriter& w, const QList<BatterySample>& batteries);
void writeFans(JsonWriter& w, const QList<FanSample>& fans);
void writePower(JsonWriter& w, const PowerSample& power);
void writeTemperatures(JsonWriter& w, const QList<TemperatureSample>& temperatures);

} // namespace metrics::json
