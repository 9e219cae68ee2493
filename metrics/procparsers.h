#pragma once

#include "metrics/netcounters.h"
#include "metrics/records.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <array>
#include <optional>

// Pure readers of the Linux kernel's counter files. Each takes the whole text
// of one file and returns what it holds; none opens a file or keeps state.
// Fields are separated by blanks only (a tab is part of a field), and a field
// that should be an unsigned number but is not one counts as 0.
namespace metrics::proc {

// Cumulative ticks of one "cpu" line of /proc/stat.
struct CpuTimes
{
    int cpuIndex = -1; // -1 for the "cpu" line of all CPUs together
    quint64 total = 0; // the first eight counters (guest time is already in user and nice)
    quint64 idle = 0;  // idle + iowait
    // user, nice, system, idle, iowait, irq, softirq and steal, as
    // metrics::CpuMode numbers them; 0 for those the line does not have.
    std::array<quint64, kCpuModes> modes = {};
    int modeCount = 0; // how many of them the line has
    // guest and guest_nice (already counted in user and nice), and how many
    // of them the line has: read by parseStatCounters() only.
    std::array<quint64, 2> guest = {};
    int guestCount = 0;
};

// /proc/stat for a scrape: the CPU lines with their guest time, and the
// kernel's counters after them, each where its line has a number.
struct StatCounters
{
    QList<CpuTimes> cpus;
    std::optional<quint64> contextSwitches; // ctxt
    std::optional<quint64> interrupts;      // the first number of intr
    std::optional<quint64> forks;           // processes
    std::optional<quint64> procsRunning, procsBlocked;
    std::optional<quint64> bootTime; // btime, seconds since the epoch
};

// One line of /proc/meminfo: its key as written ("Active(anon)"), its
// number, and whether that is in kibibytes ("kB") or a plain count.
struct MeminfoLine
{
    QByteArrayView key; // into the text parsed
    quint64 value = 0;
    bool kib = false;
};

// The counters of one interface of /proc/net/dev; the sent errors and drops
// are empty where the line ends before them.
struct NetDevCounters
{
    QString name;
    NetCounters counters;
};

// How many counters a line of /proc/net/dev has: eight received, eight sent.
constexpr int kNetDevColumns = 16;

// Every counter of one line of /proc/net/dev, in the file's order: received
// bytes, packets, errs, drop, fifo, frame, compressed and multicast, then
// sent bytes, packets, errs, drop, fifo, colls, carrier and compressed; a
// field that is not a number reads as 0 and has its bit set in `unreadable`.
// Columns past these (a newer kernel's) are not kept.
struct NetDevLine
{
    QString name;
    std::array<quint64, kNetDevColumns> counters = {};
    int columns = 0;        // how many of them the line has
    quint32 unreadable = 0; // bit n: column n is no number
    bool readable(int column) const { return column < columns && !(unreadable & (1u << column)); }
};

// Cumulative counters of one block device of /proc/diskstats.
struct DiskstatsCounters
{
    QString name;
    quint64 readSectors = 0;
    quint64 writeSectors = 0;
    quint64 ioMs = 0;
    quint64 readsCompleted = 0;
    quint64 readMs = 0;
    quint64 writesCompleted = 0;
    quint64 writeMs = 0;
    // The rest of the row, for the families a scrape reads as the kernel
    // gives them.
    quint64 major = 0;
    quint64 minor = 0;
    quint64 readsMerged = 0;
    quint64 writesMerged = 0;
    quint64 ioInProgress = 0;
    // Columns that not every kernel writes: 0 where the line ends before
    // them (columns says which are there).
    quint64 weightedIoMs = 0;      // the 14th
    quint64 discardsCompleted = 0; // the 15th to 18th, since Linux 4.18
    quint64 discardsMerged = 0;
    quint64 discardedSectors = 0;
    quint64 discardMs = 0;
    quint64 flushRequests = 0; // the 19th and 20th, since Linux 5.5
    quint64 flushMs = 0;
    int columns = 0; // how many the line has, counted up to kDiskstatsColumns
};

// The columns of the newest /proc/diskstats layout.
constexpr int kDiskstatsColumns = 20;

// /proc/stat: one record per usable "cpu" line, in the order of the lines;
// a processor's label is "cpu" and its number without a sign.
QList<CpuTimes> parseStat(const QString& text);
// The same from the file's bytes, as read: what their text would give,
// without widening the file (the bytes of a 256-CPU host's are 40 KB).
QList<CpuTimes> parseStat(QByteArrayView text);

// /proc/stat as parseStat() reads its CPU lines, and all a scrape wants besides.
StatCounters parseStatCounters(QByteArrayView text);

// /proc/meminfo: every line whose first field after the colon is a number,
// in the order of the text.
QList<MeminfoLine> parseMeminfoLines(QByteArrayView text);

// /proc/meminfo: total, used and available when MemTotal is there; swap
// total and used when SwapTotal is there; free, cached and buffers each when
// its line is there. A figure too large for 64 bits of
// bytes is held at the largest count.
MemorySample parseMeminfo(const QString& text);

// /proc/cpuinfo: the first "model name", else the first non-empty "Model" or
// "Hardware"; empty when there is none.
QString parseCpuModel(const QString& text);

// /proc/cpuinfo: the "cpu MHz" of each processor, indexed by processor
// number; processors without a clock line hold 0.0.
QList<double> parseCpuInfoMhz(const QString& text);
// The same from the file's bytes, as read.
QList<double> parseCpuInfoMhz(QByteArrayView text);

// /proc/uptime: whole seconds since boot.
std::optional<quint64> parseUptime(const QString& text);

// /proc/net/dev: every line with a name, "lo" too, in the file's order.
// Names are read as parseNetDev() reads them.
QList<NetDevLine> parseNetDevLines(QByteArrayView text);

// /proc/net/dev: every interface but "lo" whose line has all the counters
// and a name. Names are read from the file's bytes as metrics::visibleName()
// writes them, so that two names that are not UTF-8 stay apart.
QList<NetDevCounters> parseNetDev(QByteArrayView text);
// The same from text: what its UTF-8 gives.
QList<NetDevCounters> parseNetDev(const QString& text);

// /proc/diskstats: every device whose line has at least 13 fields, named as
// the interfaces are, with every column up to the 20th that the line has.
QList<DiskstatsCounters> parseDiskstats(QByteArrayView text);
// The same from text: what its UTF-8 gives.
QList<DiskstatsCounters> parseDiskstats(const QString& text);

} // namespace metrics::proc
