#pragma once

#include <QString>
#include <QStringList>

// A made-up large Linux host laid out below a root directory as plain files:
// 256 CPUs with clocks in /proc/cpuinfo or cpufreq, 64 disks with partitions, 300
// interfaces with traffic, a coretemp sensor, 5,000 processes and over a
// thousand control groups (bighostusage.h);
// besides, a board chip with fans and sensors, a second package's core
// sensors, NVMe drives, a battery on mains power and two packages' energy
// counters.
// The same snapshot number always writes the same bytes; every counter grows
// from one snapshot to the next, by amounts that differ per CPU, disk and
// interface, so that every rate has its own value.
namespace bighost {

constexpr int kCpus = 256;
constexpr int kDisks = 64;
constexpr int kInterfaces = 300;
constexpr int kFans = 6;
constexpr int kCoreSensors = 64;
constexpr int kNvmeSensors = 8;

// Where the CPUs' clocks are: "cpu MHz" lines in /proc/cpuinfo (x86), or
// only each CPU's cpufreq file (ARM servers; cpuinfo has no clock lines).
enum class Clocks
{
    Cpuinfo,
    Cpufreq,
};

// Writes (or overwrites) snapshot number `snapshot` (1, 2, ...) below root.
// False when a file cannot be written.
bool writeSnapshot(const QString& root, int snapshot, Clocks clocks = Clocks::Cpuinfo);

// Only the files whose counters move, over a tree that writeSnapshot() made:
// what a benchmark rewrites between two samples.
bool writeCounters(const QString& root, int snapshot, Clocks clocks = Clocks::Cpuinfo);

// A QTemporaryDir template for a tree: on tmpfs where /dev/shm is one (a
// kernel's files are never dirty pages, and tens of thousands of them are
// written there in a fraction of the time), else in the temporary folder.
QString treeTemplate();

// A CPU's cpufreq file, below the root.
QString cpufreqFile(int cpu);

// The interface names of /proc/net/dev, "lo" first.
QStringList interfaceNames();

} // namespace bighost
