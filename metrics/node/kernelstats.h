#pragma once

#include "metrics/metricfamily.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

// node_exporter's families of the kernel's own tables and limits, and of
// the system's names and time.
namespace metrics::node {

// /proc/sys/fs/file-nr ("876\t0\t9223372036854775807"): filefd_allocated and
// filefd_maximum.
void addFilefdFamilies(QByteArrayView fileNr, MetricFamilies& out);

// /proc/sys/kernel/random/entropy_avail and poolsize: entropy_available_bits
// and entropy_pool_size_bits.
void addEntropyFamilies(QByteArrayView available, QByteArrayView poolSize, MetricFamilies& out);

// processes_pids and processes_threads as counted, processes_max_processes
// and processes_max_threads from /proc/sys/kernel/pid_max and threads-max.
struct ProcessCounts
{
    std::optional<quint64> pids, threads;
};
void addProcessFamilies(const ProcessCounts& counts, QByteArrayView pidMax,
                        QByteArrayView threadsMax, MetricFamilies& out);

// time_seconds: the wall clock now.
void addTimeFamily(double secondsSinceEpoch, MetricFamilies& out);

// What uname(2) tells, each where it can be told.
struct SystemNames
{
    std::optional<QString> sysname, release, version, machine, nodename, domainname;
};

// One line of a /proc/sys/kernel file ("Linux\n") as a name; none when empty.
std::optional<QString> parseKernelName(QByteArrayView text);

// uname_info, always 1, with a label for each name known.
void addUnameFamily(const SystemNames& names, MetricFamilies& out);

} // namespace metrics::node
