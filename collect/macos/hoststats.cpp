/*
 * Arithmetic that turns raw kernel counts into ticks, bytes and seconds, without system calls or
 * state.
 */
#include "collect/macos/hoststats.h"

namespace collect::mac {

metrics::CpuTicks cpuTicks(quint32 user, quint32 system, quint32 idle, quint32 nice)
{
    metrics::CpuTicks ticks;
    // Widening the first operand makes the whole sum 64-bit, so four large 32-bit counters can't
    // overflow it.
    ticks.total = quint64(user) + system + idle + nice;
    ticks.idle = idle;
    return ticks;
}

quint64 usedMemoryBytes(quint32 internalPages, quint32 purgeablePages, quint32 wiredPages,
                        quint32 compressorPages, quint64 pageSize)
{
    // The operands are unsigned: 5 less 8 would wrap to a huge page count, so it becomes 0.
    const quint64 anonymous = internalPages > purgeablePages ? internalPages - purgeablePages : 0;
    return (anonymous + wiredPages + compressorPages) * pageSize;
}

quint64 availableMemoryBytes(quint64 memorySize, quint64 usedBytes)
{
    return usedBytes > memorySize ? 0 : memorySize - usedBytes;
}

quint64 uptimeSeconds(qint64 bootSec, qint64 nowSec)
{
    return nowSec > bootSec ? quint64(nowSec) - quint64(bootSec) : 0;
}

QString sysctlText(const char* bytes, std::size_t length)
{
    if (!bytes)
        return QString();
    return QString::fromUtf8(bytes, qsizetype(qstrnlen(bytes, length))).trimmed();
}

} // namespace collect::mac
