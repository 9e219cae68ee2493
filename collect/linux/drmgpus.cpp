#include "collect/linux/drmgpus.h"

#include "collect/linux/filereader.h"
#include "collect/linux/kerneltext.h"
#include "collect/linux/pciids.h"
#include "metrics/gpuclassify.h"

#include <algorithm>

namespace collect {

namespace {

// "card0" is a card; "card0-DP-1" is one of its connectors, "renderD128" a node.
int cardNumber(const QString& entry)
{
    if (!entry.startsWith(u"card") || entry.size() == 4)
        return -1;
    int number = 0;
    for (const QChar c : QStringView(entry).mid(4)) {
        if (c < u'0' || c > u'9' || number > 99999)
            return -1;
        number = number * 10 + (c.unicode() - u'0');
    }
    return number;
}

} // namespace

void DrmGpus::collect(FileReader& files, QList<metrics::GpuSample>& gpus)
{
    updateCards(files);
    for (const Card& card : std::as_const(cards)) {
        metrics::GpuSample gpu;
        gpu.index = int(gpus.size());
        gpu.name = card.name;
        gpu.vendor = card.vendor;
        gpu.integrated = card.integrated;
        gpu.memTotalBytes = card.memTotalBytes;
        if (card.amdgpu) {
            files.read(card.busyPath, text);
            if (const std::optional<quint64> busy = sysfsUnsigned(text))
                gpu.utilPct = double(*busy);
            files.read(card.vramUsedPath, text);
            gpu.memUsedBytes = sysfsUnsigned(text);
            if (!card.tempPath.isEmpty()) {
                files.read(card.tempPath, text);
                gpu.tempC = plausibleMilliCelsius(text);
                // Microwatts; newer kernels offer only the instant reading.
                files.read(card.powerAveragePath, text);
                std::optional<quint64> microwatts = sysfsUnsigned(text);
                if (!microwatts) {
                    files.read(card.powerInputPath, text);
                    microwatts = sysfsUnsigned(text);
                }
                if (microwatts)
                    gpu.powerW = double(*microwatts) / 1e6;
            }
        }
        gpus.append(gpu);
    }
}

void DrmGpus::updateCards(FileReader& files)
{
    QList<int> numbers;
    for (const QString& entry : files.entries(u"sys/class/drm")) {
        const int number = cardNumber(entry);
        if (number >= 0)
            numbers.append(number);
    }
    std::sort(numbers.begin(), numbers.end());

    const bool same =
        numbers.size() == cards.size() &&
        std::equal(numbers.cbegin(), numbers.cend(), cards.cbegin(),
                   [](int number, const Card& card) { return number == card.number; });
    if (same)
        return;

    // Cards that stay keep what was found; new ones are looked at now.
    QList<Card> updated;
    updated.reserve(numbers.size());
    for (const int number : std::as_const(numbers)) {
        const auto known = std::find_if(cards.cbegin(), cards.cend(), [number](const Card& card) {
            return card.number == number;
        });
        updated.append(known != cards.cend() ? *known : findCard(files, number));
    }
    cards = updated;
}

DrmGpus::Card DrmGpus::findCard(FileReader& files, int number)
{
    Card card;
    card.number = number;
    const QString device = QStringLiteral("sys/class/drm/card%1/device/").arg(number);

    files.read(QString(device + QLatin1String("vendor")), text);
    const std::optional<unsigned int> vendorId = sysfsHexId(text);
    files.read(QString(device + QLatin1String("device")), text);
    const std::optional<unsigned int> deviceId = sysfsHexId(text);
    card.vendor = metrics::gpuVendorFromPciId(vendorId.value_or(0));

    files.read(QString(device + QLatin1String("uevent")), text);
    card.amdgpu = ueventValue(text, u"DRIVER") == u"amdgpu";
    if (card.amdgpu) {
        files.read(QString(device + QLatin1String("mem_info_vram_total")), text);
        card.memTotalBytes = sysfsUnsigned(text);
        card.busyPath = device + QLatin1String("gpu_busy_percent");
        card.vramUsedPath = device + QLatin1String("mem_info_vram_used");
        QStringList hwmons = files.entries(QString(device + QLatin1String("hwmon")));
        hwmons.sort();
        for (const QString& entry : std::as_const(hwmons)) {
            if (!entry.startsWith(u"hwmon"))
                continue;
            const QString hwmon = device + QLatin1String("hwmon/") + entry + u'/';
            card.tempPath = hwmon + QLatin1String("temp1_input");
            card.powerAveragePath = hwmon + QLatin1String("power1_average");
            card.powerInputPath = hwmon + QLatin1String("power1_input");
            break;
        }
    }
    card.integrated = metrics::isLikelyIntegrated(card.vendor, deviceId.value_or(0),
                                                  card.memTotalBytes.value_or(0));

    if (vendorId && deviceId)
        card.name = deviceName(files, *vendorId, *deviceId);
    if (card.name.isEmpty())
        card.name = QStringLiteral("GPU");
    return card;
}

QString DrmGpus::deviceName(FileReader& files, unsigned int vendorId, unsigned int deviceId)
{
    const quint32 key = (quint32(vendorId & 0xFFFF) << 16) | (deviceId & 0xFFFF);
    const auto known = names.constFind(key);
    if (known != names.cend())
        return *known;

    QString name;
    for (const QStringView path : {u"usr/share/misc/pci.ids", u"usr/share/hwdata/pci.ids"}) {
        name = pciDeviceName(files.read(path), vendorId, deviceId);
        if (!name.isEmpty())
            break;
    }
    names.insert(key, name);
    return name;
}

} // namespace collect
