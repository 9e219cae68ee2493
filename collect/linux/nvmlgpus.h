#pragma once

#include "collect/linux/nvmlapi.h"
#include "collect/linux/pciaddress.h"
#include "metrics/records.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace collect {

class NvmlLibrary;

// The NVIDIA cards that NVML describes. The library is loaded and
// initialised on first use and shut down with this object; the cards, their
// names and addresses are found then, once. Each tick asks each card only
// for its readings, one call each, and a reading the card does not support
// is not asked for again.
class NvmlGpus
{
public:
    // libraryFile is what to load ("libnvidia-ml.so.1"); empty loads nothing.
    explicit NvmlGpus(QString libraryFile);
    ~NvmlGpus();
    NvmlGpus(const NvmlGpus&) = delete;
    NvmlGpus& operator=(const NvmlGpus&) = delete;

    struct Card
    {
        PciAddress address;
        QString name; // empty when NVML gave none
    };

    // The cards, in PCI bus order; empty without the library.
    const QList<Card>& cards();

    // This tick's readings of cards()[card] into gpu; identity fields are
    // the caller's, except the memory size.
    void read(int card, metrics::GpuSample& gpu);

private:
    struct Device
    {
        nvml::Device handle = nullptr;
        bool utilization = true, memory = true, temperature = true, power = true;
        bool answering = true;
        std::optional<quint64> memTotalBytes; // kept while the card does not answer
    };

    void open();

    QString libraryFile;
    bool opened = false;
    std::unique_ptr<NvmlLibrary> library;
    QList<Card> list;
    QList<Device> devices; // beside list
};

} // namespace collect
