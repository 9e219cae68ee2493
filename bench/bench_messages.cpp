// Cost of writing one "sample" message for a large host as the agent does,
// and of building and encoding it with Qt's JSON objects, against only
// encoding an equal, prebuilt object.
#include "benchfigures.h"
#include "jsonreference.h"
#include "metrics/json.h"

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

namespace {

// Every value but timestamp is fixed, so runs of the benchmark encode the same content apart from
// the time. The loops derive names and most numbers from i, so list entries differ instead of
// repeating one value.
metrics::Sample largeHostSample()
{
    metrics::Sample sample;
    sample.timestamp = QDateTime::currentDateTime();
    sample.seq = 123456;
    sample.cpu.totalPct = 37.25;
    sample.cpu.tempC = 61.5;
    sample.cpu.loadAvg = metrics::LoadAverages{12.34, 10.5, 9.87};
    // Core 3, for example, gets 10.0 + 3 * 0.37 = 11.11 percent and 2403 for the last field, so
    // the encoder has fractions of varying length to format.
    for (int i = 0; i < 128; ++i)
        sample.cpu.cores.append({i, 10.0 + i * 0.37, 2400.0 + i});
    sample.memory = {549755813888ULL, 312345678901ULL, 237410135000ULL, 68719476736ULL,
                     1234567890ULL};
    for (int i = 0; i < 8; ++i) {
        metrics::GpuSample gpu;
        gpu.index = i;
        gpu.name = QStringLiteral("NVIDIA H100 80GB HBM3");
        gpu.vendor = metrics::GpuVendor::Nvidia;
        gpu.utilPct = 88.8 - i;
        gpu.memTotalBytes = 85899345920ULL;
        gpu.memUsedBytes = 42949672960ULL + quint64(i) * 1000;
        gpu.tempC = 70.1 + i;
        gpu.powerW = 650.25 + i;
        sample.gpus.append(gpu);
    }
    for (int i = 0; i < 32; ++i)
        sample.volumes.append({QStringLiteral("/srv/data%1").arg(i),
                               QStringLiteral("/dev/nvme%1n1p1").arg(i), QStringLiteral("xfs"),
                               3840755982336ULL, 1234567890123ULL + quint64(i)});
    for (int i = 0; i < 16; ++i)
        sample.devices.append(
            {QStringLiteral("nvme%1n1").arg(i), 1536000.5 * i, 20480.0 * i, 12.5 + i});
    for (int i = 0; i < 64; ++i)
        sample.network.append({QStringLiteral("eth%1").arg(i), 5230.4 * i, 812.6 * i});
    sample.system = {356521, 4321};
    return sample;
}

// Nanoseconds per call of fn over perRound calls.
template <typename Fn> double perCallNs(int perRound, Fn fn)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < perRound; ++i)
        fn();
    // The total includes the loop itself and one start and read of the timer. Dividing by perRound
    // spreads that overhead: at 100 calls, each carries a hundredth of it.
    return double(timer.nsecsElapsed()) / perRound;
}

// Sorts its own copy, so the caller's order stays as it was. Of the 31 rounds it picks index 15,
// with 15 values on either side; an even count would give the upper of the two middle values. The
// vector must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    const metrics::Sample sample = largeHostSample();
    const QString host = QStringLiteral("bench-host");
    const QJsonObject prebuilt = metrics::json::toJson(sample, host, 1000);
    // The reported size comes from the JSON object route, not from encodeSample(), whose output is
    // only counted in sink.
    const qsizetype bytes = metrics::json::encode(prebuilt).size();

    // Interleaved rounds, so that a busy moment on a shared machine hits both
    // measurements alike; medians to shrug off the outliers.
    qsizetype sink = 0;
    std::vector<double> writeNs, buildAndEncodeNs, encodeOnlyNs;
    for (int round = 0; round < 31; ++round) {
        // Adding each size to sink uses the result, so the compiler cannot drop the encoding as
        // dead work.
        writeNs.push_back(perCallNs(
            100, [&] { sink += metrics::json::encodeSample(sample, host, 1000).size(); }));
        buildAndEncodeNs.push_back(perCallNs(100, [&] {
            sink += metrics::json::encode(metrics::json::toJson(sample, host, 1000)).size();
        }));
        // toJson() ran once before the rounds, so this times encoding alone and serves as the base
        // of the ratio below.
        encodeOnlyNs.push_back(
            perCallNs(100, [&] { sink += metrics::json::encode(prebuilt).size(); }));
    }
    const double write = median(writeNs);
    const double buildAndEncode = median(buildAndEncodeNs);
    const double encodeOnly = median(encodeOnlyNs);

    BenchFigures figures(QStringLiteral("messages"));
    figures.add(QStringLiteral("sample_message_bytes"), double(bytes), QStringLiteral("bytes"));
    figures.add(QStringLiteral("write_sample"), write / 1000.0, QStringLiteral("us"), {},
                QStringLiteral("the agent's writer"));
    figures.add(QStringLiteral("build_and_encode"), buildAndEncode / 1000.0, QStringLiteral("us"));
    figures.add(QStringLiteral("encode_prebuilt"), encodeOnly / 1000.0, QStringLiteral("us"));
    // Both medians are in nanoseconds, so they divide without conversion: 300000 over 150000 gives
    // 2. The target is only printed; missing it does not change the exit status.
    figures.add(QStringLiteral("build_and_encode_ratio"), buildAndEncode / encodeOnly,
                QStringLiteral("x"), QStringLiteral("<= 2"));
    figures.print();
    // The exit status depends on sink, which keeps the sums observable; it is 1 only if nothing
    // was encoded.
    return sink > 0 ? 0 : 1;
}
