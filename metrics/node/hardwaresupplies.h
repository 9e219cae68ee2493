#pragma once

#include "metrics/metricfamily.h"
#include "metrics/node/hardwareattributes.h"

#include <QList>
#include <QString>
#include <QStringView>

// node_exporter's power_supply families (power_supply_online{power_supply},
// power_supply_info{power_supply,type,...}, ...) from the texts of each
// supply's attribute files below sys/class/power_supply.
namespace metrics::node {

struct SupplyTexts
{
    QString name;         // "BAT0", "AC"
    AttributeTexts files; // those isSupplyAttribute() names, as read
};

// Whether an attribute of a supply is one its families are made from.
bool isSupplyAttribute(QStringView name);

// The supplies' families, sorted by stem, the supplies' series in the order
// given: each numeric attribute that reads as an integer, in volts,
// amperes, watts, watt-hours and ampere-hours where the kernel gives micro
// units, degrees where it gives tenths; `power_supply_info` with the
// supply's texts (type, status, model, ...) as labels.
void addSupplyFamilies(const QList<SupplyTexts>& supplies, MetricFamilies& out);

} // namespace metrics::node
