/*
 * Finds the cards that NVML can open, once, on the first call of cards(), and then reads one card
 * at a time into a GpuSample. open() gathers cards and handles in NVML's order and stores both in
 * bus order, so one index serves list and devices alike. read() takes such an index, so cards()
 * must have run before it. It collects the raw answers, lets nvml::readings() judge them, and
 * remembers for each card what it does not support, whether it answers and its last known memory
 * size.
 */
#include "collect/linux/nvmlgpus.h"

#include "collect/linux/nvmllibrary.h"
#include "collect/linux/nvmlreadings.h"

#include <QDebug>

#include <algorithm>
#include <numeric>

namespace collect {

NvmlGpus::NvmlGpus(QString libraryFile) : libraryFile(std::move(libraryFile)) {}

NvmlGpus::~NvmlGpus() = default;

const QList<NvmlGpus::Card>& NvmlGpus::cards()
{
    if (!opened) {
        // Set before the attempt, so a failed one is not repeated: the empty list then stands for
        // the life of this object.
        opened = true;
        open();
    }
    return list;
}

void NvmlGpus::open()
{
    if (libraryFile.isEmpty())
        return;
    QString why;
    library = NvmlLibrary::open(libraryFile, why);
    if (!library) {
        qDebug().noquote() << "NVIDIA GPUs read from DRM only:" << why;
        return;
    }
    const nvml::Functions& api = library->api();

    unsigned int reported = 0;
    const nvml::Return countResult = api.deviceGetCount(&reported);
    const std::optional<int> count = nvml::cardCount(countResult, reported);
    if (!count) {
        qDebug().noquote() << "NVIDIA GPUs read from DRM only: NVML gives no card count:"
                           << (countResult == nvml::kSuccess ? QString::number(reported)
                                                             : library->errorText(countResult));
        // This shuts NVML down and unloads it, which leaves api dangling, so nothing may be called
        // after it. The message comes first because errorText() still needs the library.
        library.reset();
        return;
    }

    QList<Card> found;
    QList<Device> handles;
    for (int index = 0; index < *count; ++index) {
        Device device;
        // Holds the result of the last call made. If both calls succeed and the bus id still
        // cannot be parsed, it stays kSuccess, which is how the message below tells "no bus id"
        // from an NVML error.
        nvml::Return result = api.deviceGetHandleByIndex(unsigned(index), &device.handle);
        std::optional<PciAddress> address;
        if (result == nvml::kSuccess) {
            nvml::PciInfo pci{};
            result = api.deviceGetPciInfo(device.handle, &pci);
            if (result == nvml::kSuccess)
                address = nvml::cardAddress(pci);
        }
        if (!address) {
            qDebug().noquote() << QStringLiteral("NVIDIA GPU %1 read from DRM only: NVML cannot "
                                                 "open it: %2")
                                      .arg(index)
                                      .arg(result == nvml::kSuccess ? QStringLiteral("no bus id")
                                                                    : library->errorText(result));
            continue;
        }
        // A card listed twice would be read twice; the first one stands.
        if (std::any_of(found.cbegin(), found.cend(),
                        [&address](const Card& card) { return card.address == *address; }))
            continue;
        Card card;
        card.address = *address;
        char name[nvml::kDeviceNameBufferSize] = {};
        // A card without a name is still kept, with the name left empty.
        if (api.deviceGetName(device.handle, name, sizeof name) == nvml::kSuccess)
            card.name = nvml::cardName(name, sizeof name);
        found.append(card);
        handles.append(device);
    }

    // PCI bus order, whatever order NVML numbers them in.
    QList<int> order(found.size());
    // Positions are sorted instead of the cards, so that each handle stays with its card: cards
    // found at 02:00.0 and 01:00.0 give the order 1, 0, and both lists are filled by it.
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&found](int a, int b) { return found[a].address < found[b].address; });
    for (const int i : std::as_const(order)) {
        list.append(found[i]);
        devices.append(handles[i]);
    }
}

void NvmlGpus::read(int card, metrics::GpuSample& gpu)
{
    Device& device = devices[card];
    const nvml::Functions& api = library->api();
    nvml::Answers answers;
    nvml::Return failure = nvml::kSuccess;
    // Keeps the first real failure of this tick. A reading that is not supported is a trait of the
    // card, not a sign that it stopped answering.
    auto note = [&failure](nvml::Return result) {
        if (result != nvml::kSuccess && result != nvml::kErrorNotSupported &&
            failure == nvml::kSuccess)
            failure = result;
    };

    if (device.utilization) {
        answers.utilizationResult =
            api.deviceGetUtilizationRates(device.handle, &answers.utilization);
        // Once cleared, the flag stays cleared and the result stays empty on later ticks, which
        // readings() takes as no reading. Any other error leaves it set, so the next tick asks
        // again. The three readings below work the same way.
        device.utilization = *answers.utilizationResult != nvml::kErrorNotSupported;
        note(*answers.utilizationResult);
    }
    if (device.memory) {
        answers.memoryResult = api.deviceGetMemoryInfo(device.handle, &answers.memory);
        device.memory = *answers.memoryResult != nvml::kErrorNotSupported;
        note(*answers.memoryResult);
    }
    if (device.temperature) {
        answers.temperatureResult =
            api.deviceGetTemperature(device.handle, nvml::kTemperatureGpu, &answers.celsius);
        device.temperature = *answers.temperatureResult != nvml::kErrorNotSupported;
        note(*answers.temperatureResult);
    }
    if (device.power) {
        answers.powerResult = api.deviceGetPowerUsage(device.handle, &answers.milliwatts);
        device.power = *answers.powerResult != nvml::kErrorNotSupported;
        note(*answers.powerResult);
    }

    // Said once when a card stops answering and once when it is back.
    const bool answering = failure == nvml::kSuccess;
    // With nothing left to ask, no failure is noted and the card counts as answering.
    if (answering != device.answering) {
        const Card& known = list[card];
        if (answering)
            qDebug().noquote() << "NVIDIA GPU" << known.name << "answers again";
        else
            qDebug().noquote() << "NVIDIA GPU" << known.name
                               << "does not answer:" << library->errorText(failure);
        device.answering = answering;
    }

    const nvml::Readings readings = nvml::readings(answers);
    // Only the total outlives a failed tick; the memory in use is not carried over, so a sample
    // can have a total without a used figure.
    if (readings.memTotalBytes)
        device.memTotalBytes = readings.memTotalBytes;
    gpu.utilPct = readings.utilPct;
    gpu.memTotalBytes = device.memTotalBytes;
    gpu.memUsedBytes = readings.memUsedBytes;
    gpu.tempC = readings.tempC;
    gpu.powerW = readings.powerW;
}

} // namespace collect
