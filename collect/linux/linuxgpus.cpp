/*
 * Merges the DRM cards and the cards that NVML describes into one ordered list of GPU samples.
 * collect() gets the DRM cards first and calls order() only when their generation differs from the
 * one the entries were made for. Each entry holds an index into either card list or both, so the
 * loop only has to look up the card and let one source fill in the sample. drm.endSample() comes
 * after the last card has been read.
 */
#include "collect/linux/linuxgpus.h"

#include <algorithm>

namespace collect {

LinuxGpus::LinuxGpus(const QString& nvmlLibrary) : nvml(nvmlLibrary) {}

void LinuxGpus::collect(FileReader& files, const HwmonInventory& chips,
                        QList<metrics::GpuSample>& gpus, double nowSec)
{
    const QList<DrmGpus::Card>& drmCards = drm.cards(files, chips);
    if (drm.generation() != orderedFor)
        order(drmCards);

    const QList<NvmlGpus::Card>& nvmlCards = nvml.cards();
    for (const Entry& entry : std::as_const(entries)) {
        metrics::GpuSample gpu;
        gpu.index = int(gpus.size());
        // A card known to both sources is read through NVML alone. An entry without an NVML index
        // always has a DRM index, so the other branch never passes -1.
        if (entry.nvml >= 0) {
            gpu.name = nvmlCards[entry.nvml].name;
            if (gpu.name.isEmpty() && entry.drm >= 0)
                gpu.name = drmCards[entry.drm].name;
            if (gpu.name.isEmpty())
                gpu.name = QStringLiteral("GPU");
            gpu.vendor = metrics::GpuVendor::Nvidia;
            gpu.integrated = false;
            nvml.read(entry.nvml, gpu);
        } else {
            drm.read(files, entry.drm, gpu, nowSec);
        }
        gpus.append(gpu);
    }
    drm.endSample();
}

void LinuxGpus::order(const QList<DrmGpus::Card>& drmCards)
{
    orderedFor = drm.generation();
    const QList<NvmlGpus::Card>& nvmlCards = nvml.cards();

    struct Keyed
    {
        std::optional<PciAddress> address;
        int number = 0; // the DRM card number, for cards without an address
        Entry entry;
    };
    QList<Keyed> keyed;
    QList<bool> matched(nvmlCards.size(), false);
    for (int i = 0; i < drmCards.size(); ++i) {
        const DrmGpus::Card& card = drmCards[i];
        Keyed k{card.address, card.number, Entry{i, -1}};
        if (card.address) {
            for (int n = 0; n < nvmlCards.size(); ++n) {
                // An NVML card is paired at most once; a DRM card without an address pairs with
                // none.
                if (!matched[n] && nvmlCards[n].address == *card.address) {
                    matched[n] = true;
                    k.entry.nvml = n;
                    break;
                }
            }
        }
        keyed.append(k);
    }
    // NVIDIA cards without a DRM node (no nvidia-drm, a container without /sys/class/drm).
    for (int n = 0; n < nvmlCards.size(); ++n) {
        if (!matched[n])
            keyed.append(Keyed{nvmlCards[n].address, 0, Entry{-1, n}});
    }

    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.address && b.address)
            return *a.address < *b.address;
        // Of two cards with only one address between them, the one that has it goes first.
        if (a.address || b.address)
            return bool(a.address);
        return a.number < b.number;
    });
    entries.clear();
    for (const Keyed& k : std::as_const(keyed))
        entries.append(k.entry);
}

} // namespace collect
