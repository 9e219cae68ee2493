/*
 * Fills a sample with a Mac's CPU, memory, load and uptime figures from mach calls and sysctl
 * values, then passes the same sample to the fan, battery and process readers. A pass takes the
 * clock once, lets the CPU, disk and network steps update the shared rate and total stores, and
 * only then prunes them. The CPU step must also precede the process step, which is given the
 * number of cores found. A failed call skips its own figures and the pass goes on.
 */
#include "collect/macos/maccollector.h"

#include "collect/macos/machardware.h"
#include "collect/macos/macprocesses.h"
#include "collect/macos/temperaturesensors.h"
#include "metrics/counterrates.h"
#include "metrics/cpumodetotals.h"
#include "metrics/node/volumefamilies.h"

#include <QByteArray>
#include <QDateTime>

namespace collect {

namespace {

// The rate of the processors' tick counters (CLK_TCK).
constexpr double kTicksPerSecond = 100.0;

// A fixed-size sysctl value, accepted only when the call succeeds and gives
// exactly that many bytes.
template <typename T> bool readSysctl(const char* name, T& value)
{
    // The length goes in as the room there is and comes out as the bytes written. A 4-byte value
    // read into a quint64 succeeds with length 4, not 8, and is refused because only half of it
    // was filled.
    std::size_t length = sizeof value;
    return darwin::sysctlbyname(name, &value, &length, nullptr, 0) == 0 && length == sizeof value;
}

QString readCpuBrand()
{
    // The first call, without a buffer, gives only the size the text needs; the second fills a
    // buffer of that size.
    std::size_t length = 0;
    if (darwin::sysctlbyname("machdep.cpu.brand_string", nullptr, &length, nullptr, 0) != 0 ||
        length == 0)
        return QString();
    QByteArray buffer(qsizetype(length), '\0');
    if (darwin::sysctlbyname("machdep.cpu.brand_string", buffer.data(), &length, nullptr, 0) != 0)
        return QString();
    return mac::sysctlText(buffer.constData(), qMin(length, std::size_t(buffer.size())));
}

} // namespace

MacCollector::MacCollector(Clock clock) : ICollector(std::move(clock))
{
    // This takes a reference to the host port, which the destructor gives back; the CPU and memory
    // steps reuse the one port on each pass.
    hostPort = darwin::mach_host_self();
    sensors = std::make_unique<TemperatureSensors>();
    hardware = std::make_unique<MacHardware>();
    processes = std::make_unique<MacProcesses>();
    cpuModel = readCpuBrand();
}

MacCollector::~MacCollector()
{
    if (hostPort != 0)
        darwin::mach_port_deallocate(darwin::taskSelf(), hostPort);
}

void MacCollector::setUsageLists(int /*groupsDepth*/, int topProcesses)
{
    processes->setMost(topProcesses);
}

void MacCollector::hostInfo_(metrics::HostInfo& info)
{
    info.cpuModel = cpuModel;
    qint32 logicalCpus = 0;
    if (readSysctl("hw.logicalcpu", logicalCpus))
        info.logicalCores = logicalCpus;
    quint64 memorySize = 0;
    if (readSysctl("hw.memsize", memorySize))
        info.memoryTotalBytes = memorySize;
    metrics::Sample scratch;
    collectGpus(scratch);
    info.gpus = scratch.gpus;
}

void MacCollector::collect_(metrics::Sample& sample)
{
    const double now = nowSec();
    collectCpu(sample);
    collectMemory(sample);
    collectGpus(sample);
    collectDisks(sample, now);
    collectNetwork(sample, now);
    // Keys without an update in this pass, such as those of a removed drive, are dropped here, so
    // the steps that update them must come first.
    rates.prune();
    totals.prune();
    hardware->collect(sample, *sensors, now);
    processes->collect(sample, now, int(sample.cpu.cores.size()));

    // Boot time is a wall-clock time, so it is compared with gettimeofday and not with now, which
    // may come from a monotonic clock.
    darwin::timeval boot{};
    darwin::timeval current{};
    if (readSysctl("kern.boottime", boot) && darwin::gettimeofday(&current, nullptr) == 0)
        sample.system.uptimeS = mac::uptimeSeconds(boot.tv_sec, current.tv_sec);

    const int processes = darwin::proc_listallpids(nullptr, 0);
    if (processes > 0)
        sample.system.processes = quint64(processes);
}

metrics::MetricFamilies MacCollector::scrapeFamilies()
{
    metrics::MetricFamilies families;
    darwin::timeval boot{};
    // Microseconds become the fraction: 1700000000 s and 250000 µs give 1700000000.25. Without a
    // positive boot time the family is left out.
    if (readSysctl("kern.boottime", boot) && boot.tv_sec > 0)
        metrics::addFamily(families, "boot_time_seconds", "Node boot time, in unixtime.")
            .add(double(boot.tv_sec) + double(boot.tv_usec) / 1e6);
    metrics::addFamily(families, "time_seconds", "System time in seconds since epoch (1970).")
        .add(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    metrics::node::addVolumeFamilies(volumes_(), families);
    return families;
}

// Goes over the ticks twice: the first loop sums them for usage.take, the second builds the cores,
// whose percentages need that update done. The kernel allocates the array in this process, so it
// is given back after the last tick is read.
void MacCollector::collectCpu(metrics::Sample& sample)
{
    darwin::natural_t processorCount = 0;
    darwin::processor_info_array_t info = nullptr;
    darwin::mach_msg_type_number_t infoCount = 0;
    if (darwin::host_processor_info(hostPort, darwin::processorCpuLoadInfo, &processorCount, &info,
                                    &infoCount) == darwin::kernSuccess &&
        info) {
        // Never read past the array, whatever the count says.
        const darwin::natural_t processors =
            qMin(processorCount, infoCount / darwin::natural_t(darwin::cpuStateMax));
        QList<std::optional<metrics::CpuTicks>> current;
        current.reserve(qsizetype(processors));
        metrics::CpuTicks sum;
        // The array is flat, with cpuStateMax entries for each processor. The entries are signed,
        // so the cast keeps a count past 2147483647 from turning negative: -1 is read as
        // 4294967295.
        const auto tick = [info](darwin::natural_t processor, int which) {
            const darwin::integer_t* state = info + processor * darwin::cpuStateMax;
            return quint32(state[which]);
        };
        for (darwin::natural_t i = 0; i < processors; ++i) {
            const metrics::CpuTicks ticks =
                mac::cpuTicks(tick(i, darwin::cpuStateUser), tick(i, darwin::cpuStateSystem),
                              tick(i, darwin::cpuStateIdle), tick(i, darwin::cpuStateNice));
            sum.total += ticks.total;
            sum.idle += ticks.idle;
            current.append(ticks);
        }
        usage.take(sum, std::move(current));

        for (darwin::natural_t i = 0; i < processors; ++i) {
            const int id = int(i);
            metrics::CoreSample core;
            core.id = id;
            // The scheduler's ticks, 100 a second, in 32 bits that wrap.
            while (cpuCounterNames.size() <= id)
                cpuCounterNames.append(QStringLiteral("cpu%1").arg(cpuCounterNames.size()));
            // The first four modes, as CpuMode orders them.
            const metrics::CpuModeTicks modes = {
                tick(i, darwin::cpuStateUser), tick(i, darwin::cpuStateNice),
                tick(i, darwin::cpuStateSystem), tick(i, darwin::cpuStateIdle)};
            metrics::countCpuModes(core, cpuCounterNames.at(id), modes,
                                   int(metrics::CpuMode::Idle) + 1, kTicksPerSecond, totals,
                                   metrics::CounterTotals::Lower::WrapOrReset);
            core.pct = usage.corePct(id);
            sample.cpu.cores.append(core);
        }
        sample.cpu.totalPct = usage.totalPct();
        // The size is that of the whole array, whatever number of processors was used: 8
        // processors with 4 states are 32 integers, or 128 bytes.
        darwin::vm_deallocate(darwin::taskSelf(), reinterpret_cast<darwin::vm_address_t>(info),
                              darwin::vm_size_t(infoCount) * sizeof(darwin::integer_t));
    }

    sample.cpu.tempC = sensors->cpuTempC();

    double loads[3] = {0.0, 0.0, 0.0};
    if (darwin::getloadavg(loads, 3) == 3)
        sample.cpu.loadAvg = metrics::LoadAverages{loads[0], loads[1], loads[2]};
}

void MacCollector::collectMemory(metrics::Sample& sample)
{
    // Zero stands for an unknown size, and then no available memory is given. It is set again on
    // failure because a value of the wrong length may have been partly written.
    quint64 memorySize = 0;
    if (readSysctl("hw.memsize", memorySize))
        sample.memory.totalBytes = memorySize;
    else
        memorySize = 0;

    // The statistics count pages, and page size differs between Macs (4096 bytes on Intel, 16384
    // on Apple silicon), so used memory needs both calls to succeed.
    darwin::vm_size_t pageSize = 0;
    darwin::vm_statistics64_data_t vm{};
    darwin::mach_msg_type_number_t count = darwin::hostVmInfo64Count;
    if (darwin::host_page_size(hostPort, &pageSize) == darwin::kernSuccess &&
        darwin::host_statistics64(hostPort, darwin::hostVmInfo64,
                                  reinterpret_cast<darwin::host_info64_t>(&vm),
                                  &count) == darwin::kernSuccess) {
        const quint64 used =
            mac::usedMemoryBytes(vm.internal_page_count, vm.purgeable_count, vm.wire_count,
                                 vm.compressor_page_count, quint64(pageSize));
        sample.memory.usedBytes = used;
        if (memorySize != 0)
            sample.memory.availableBytes = mac::availableMemoryBytes(memorySize, used);
    }

    darwin::xsw_usage swap{};
    if (readSysctl("vm.swapusage", swap)) {
        sample.memory.swapTotalBytes = swap.xsu_total;
        sample.memory.swapUsedBytes = swap.xsu_used;
    }
}

} // namespace collect
