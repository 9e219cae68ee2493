#pragma once

#include <QString>
#include <QStringView>

namespace collect {

// The device name that the PCI id database (pci.ids) gives a vendor and
// device id; empty when the database does not list it.
QString pciDeviceName(QStringView pciIds, unsigned int vendorId, unsigned int deviceId);

} // namespace collect
