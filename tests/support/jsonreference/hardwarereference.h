#pragma once

#include "metrics/records.h"

#include <QJsonArray>
#include <QJsonObject>

// The sample's fans, batteries, temperature sensors, electrical inputs and
// power as Qt JSON objects, for the reference messages.
namespace metrics::json {

QJsonArray batteriesToJson(const QList<BatterySample>& batteries);
QJsonArray electricalToJson(const QList<ElectricalSample>& electrical);
QJsonArray fansToJson(const QList<FanSample>& fans);
QJsonObject powerToJson(const PowerSample& power);
QJsonArray temperaturesToJson(const QList<TemperatureSample>& temperatures);

} // namespace metrics::json
