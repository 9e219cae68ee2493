// What NVIDIA cards add to a collection: collect() on a machine whose eight
// cards the stand-in NVML library answers for, against the same machine
// without any GPU. The stand-in answers at once, so the difference is the
// collector's own share: four library calls per card and the records.

#include "benchfigures.h"
#include "collect/linux/linuxcollector.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <dlfcn.h>
#include <memory>
#include <vector>

namespace {

constexpr int kRounds = 5000;

double medianUs(std::vector<qint64>& nanoseconds)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    return double(nanoseconds[nanoseconds.size() / 2]) / 1000.0;
}

qint64 timedCollect(collect::LinuxCollector& collector)
{
    QElapsedTimer timer;
    timer.start();
    const metrics::Sample sample = collector.collect();
    return timer.nsecsElapsed();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A machine with /proc only (no DRM), so the GPUs are NVML's alone.
    const QString root = QStringLiteral(VISTREL_TEST_DATA "/linux/container/1");
    const QString standin = QStringLiteral(VISTREL_NVML_STANDIN);
    qputenv("VISTREL_NVML_MACHINE", VISTREL_TEST_DATA "/nvml/server.txt");

    // The test's own handle keeps the stand-in loaded, so its call counts can be read.
    void* handle = dlopen(QFile::encodeName(standin).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "bench_nvmlgpus: %s\n", dlerror());
        return 1;
    }
    const auto calls =
        reinterpret_cast<unsigned (*)(const char*)>(dlsym(handle, "vistrelStandinCalls"));
    const auto reset = reinterpret_cast<void (*)()>(dlsym(handle, "vistrelStandinReset"));

    reset();
    collect::LinuxCollector without(root, {}, QString());
    auto with =
        std::make_unique<collect::LinuxCollector>(root, collect::ICollector::Clock{}, standin);
    without.hostInfo();
    with->hostInfo();
    // Turn about, so that both see the same state of a shared, noisy machine.
    std::vector<qint64> withoutTimes, withTimes;
    for (int i = 0; i < kRounds + 10; ++i) {
        const qint64 a = timedCollect(without);
        const qint64 b = timedCollect(*with);
        if (i >= 10) {
            withoutTimes.push_back(a);
            withTimes.push_back(b);
        }
    }
    const double withoutUs = medianUs(withoutTimes);
    const double withUs = medianUs(withTimes);
    const int cards = int(with->collect().gpus.size());
    with.reset();
    const int collections = 1 + 10 + kRounds + 1; // with the host description
    double perCardPerCollect = 0.0;
    for (const char* reading : {"nvmlDeviceGetUtilizationRates", "nvmlDeviceGetMemoryInfo",
                                "nvmlDeviceGetTemperature", "nvmlDeviceGetPowerUsage"})
        perCardPerCollect += double(calls(reading)) / collections / std::max(cards, 1);
    const unsigned lookups = calls("nvmlInit_v2") + calls("nvmlDeviceGetName") +
                             calls("nvmlDeviceGetHandleByIndex_v2") +
                             calls("nvmlDeviceGetPciInfo_v3");
    dlclose(handle);

    BenchFigures figures(QStringLiteral("bench_nvmlgpus"));
    figures.add(QStringLiteral("collect() without GPUs"), withoutUs, QStringLiteral("us"));
    figures.add(QStringLiteral("collect() with 8 NVML cards"), withUs, QStringLiteral("us"));
    figures.add(QStringLiteral("8 NVML cards add"), withUs - withoutUs, QStringLiteral("us"));
    figures.add(QStringLiteral("cards listed"), cards, QStringLiteral(""), QStringLiteral("8"));
    figures.add(QStringLiteral("library calls per card per collect"), perCardPerCollect,
                QStringLiteral(""), QStringLiteral("<= 4"), QStringLiteral("one per reading"));
    figures.add(QStringLiteral("init, name and card lookups in all"), lookups, QStringLiteral(""),
                QStringLiteral("1 + 3 x 8"), QStringLiteral("once, never per collect"));
    figures.print();
    return cards == 8 && perCardPerCollect <= 4.0 && lookups == 25 ? 0 : 1;
}
