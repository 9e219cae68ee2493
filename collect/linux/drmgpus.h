#pragma once

#include "metrics/records.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace collect {

class FileReader;

// The GPUs behind /sys/class/drm/cardN. What does not change while a card
// is there (its ids, name, driver, memory size and which files carry its
// readings) is found when the card first shows up; each sample reads only
// the readings. amdgpu is the only driver whose readings are read.
class DrmGpus
{
public:
    // Appends one GpuSample per card, in card-number order, indexed from the
    // number of GPUs already in the list.
    void collect(FileReader& files, QList<metrics::GpuSample>& gpus);

private:
    struct Card
    {
        int number = -1;
        QString name;
        metrics::GpuVendor vendor = metrics::GpuVendor::Unknown;
        bool integrated = false;
        std::optional<quint64> memTotalBytes;
        bool amdgpu = false;
        QString busyPath, vramUsedPath, tempPath, powerAveragePath, powerInputPath;
    };

    void updateCards(FileReader& files);
    Card findCard(FileReader& files, int number);
    QString deviceName(FileReader& files, unsigned int vendorId, unsigned int deviceId);

    QList<Card> cards;             // by card number
    QHash<quint32, QString> names; // pci.ids answers so far, by vendor and device id
    QString text;
};

} // namespace collect
