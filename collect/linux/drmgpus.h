#pragma once

#include "collect/linux/pciaddress.h"
#include "metrics/counterrates.h"
#include "metrics/records.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace collect {

class FileReader;
class HwmonInventory;

// The GPUs behind /sys/class/drm/cardN. What does not change while a card
// is there (its ids, address, name, driver, memory size and which files
// carry its readings) is found when the card first shows up; each sample
// reads only the readings. amdgpu's readings are read, and the temperature
// and power that Intel's discrete cards (i915, xe) give in their hwmon.
class DrmGpus
{
public:
    struct Card
    {
        int number = -1;
        std::optional<PciAddress> address;
        QString name;
        metrics::GpuVendor vendor = metrics::GpuVendor::Unknown;
        bool integrated = false;
        std::optional<quint64> memTotalBytes;
        bool amdgpu = false;
        QString busyPath, vramUsedPath, tempPath, powerAveragePath, powerInputPath;
        QString energyPath, energyKey; // microjoules, where there is no power reading
    };

    // The cards now present, in card-number order. A card's hwmon chip is
    // the one of chips below its device; all cards are looked at again when
    // the chips change (a driver reloaded), so that a card's hwmon files are
    // those of the chip now in place.
    const QList<Card>& cards(FileReader& files, const HwmonInventory& chips);
    // Goes up each time the list of cards changes.
    quint64 generation() const { return changes; }

    // The identity and this sample's readings of cards()[card].
    void read(FileReader& files, int card, metrics::GpuSample& gpu, double nowSec);
    // Forgets the energy counters of cards not read since the last call.
    void endSample() { energy.prune(); }

private:
    void updateCards(FileReader& files, const HwmonInventory& chips);
    Card findCard(FileReader& files, const HwmonInventory& chips, int number);
    void findIntelHwmon(FileReader& files, const QString& device, const QString& hwmon, Card& card);
    QString deviceName(FileReader& files, unsigned int vendorId, unsigned int deviceId);

    QList<Card> list; // by card number
    quint64 changes = 0;
    std::optional<quint64> chipsSeen; // the chips' generation the cards were found with
    QHash<quint32, QString> names;    // pci.ids answers so far, by vendor and device id
    metrics::CounterRates energy;     // of Intel cards, in microjoules
    QString text;
};

} // namespace collect
