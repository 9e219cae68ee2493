#pragma once

#include "collect/linux/drmgpus.h"
#include "collect/linux/nvmlgpus.h"
#include "metrics/records.h"

#include <QList>
#include <QString>

namespace collect {

class FileReader;

// Every GPU of a Linux machine: the DRM cards, and the NVIDIA cards that
// NVML describes. A card that both know is listed once, with NVML's
// readings. The list is in PCI bus order (cards that are not on PCI last,
// by card number), the same from sample to sample.
class LinuxGpus
{
public:
    // nvmlLibrary: the file of NVIDIA's management library; empty for none.
    explicit LinuxGpus(const QString& nvmlLibrary);

    // Appends one GpuSample per GPU, indexed from the number already in the list.
    // Each card's hwmon chip is taken from chips.
    void collect(FileReader& files, const HwmonInventory& chips, QList<metrics::GpuSample>& gpus,
                 double nowSec);

private:
    struct Entry
    {
        int drm = -1;  // index in the DRM cards, or -1
        int nvml = -1; // index in NVML's cards, or -1
    };

    void order(const QList<DrmGpus::Card>& drmCards);

    DrmGpus drm;
    NvmlGpus nvml;
    QList<Entry> entries;
    quint64 orderedFor = ~quint64(0); // the DRM generation that entries were made for
};

} // namespace collect
