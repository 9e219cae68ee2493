#pragma once

#include "metrics/cpuusage.h"

#include <QString>

#include <cstddef>

namespace collect::mac {

// One processor's ticks: user + system + idle + nice in all; nice time
// counts as busy.
metrics::CpuTicks cpuTicks(quint32 user, quint32 system, quint32 idle, quint32 nice);

// Memory in use: anonymous pages that cannot be purged, wired pages and the
// compressor's pages.
quint64 usedMemoryBytes(quint32 internalPages, quint32 purgeablePages, quint32 wiredPages,
                        quint32 compressorPages, quint64 pageSize);

// The memory size less what is used, 0 when more is used than there is.
quint64 availableMemoryBytes(quint64 memorySize, quint64 usedBytes);

// Whole seconds since boot, 0 when the boot time is not in the past.
quint64 uptimeSeconds(qint64 bootSec, qint64 nowSec);

// The text of a NUL-terminated sysctl string value, trimmed.
QString sysctlText(const char* bytes, std::size_t length);

} // namespace collect::mac
