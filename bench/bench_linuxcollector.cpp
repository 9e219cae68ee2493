// What one collection costs on this machine, next to the least it could
// cost: reading the very same files and directories into memory and nothing
// else. Also whether memory stays put over 10,000 collections.
//
// The file list is not written down here: the program records what one
// collection actually opens, by answering for open(64), openat(64), fopen,
// setmntent, opendir and statvfs64 itself (the executable exports them, so
// Qt's calls and the collector's land here first and are passed on to the C
// library).
//
// Also what one scrape's node sources cost (scrapeFamilies(), as /metrics
// under node_exporter's names asks for them), and how many files each opens
// once the first has kept the fixed ones open.
//
// With --list-files PATH it only writes that list to PATH, for the plain
// loop that the service benchmark runs beside the agent.

#include "benchfigures.h"
#include "collect/linux/linuxcollector.h"
#include "collect/volumes.h"
#include "openedfiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mntent.h>
#include <sys/statvfs.h>
#include <unistd.h>

using bench::Opened;
using Kind = bench::OpenedKind;

namespace {

bool recording = false;
std::vector<Opened> opened;

void record(Kind kind, const char* path)
{
    if (recording && path)
        opened.push_back({kind, path});
}

template <typename F> F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int open64(const char* path, int flags, ...)
{
    static const auto next = real<int (*)(const char*, int, ...)>("open64");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    record(Kind::File, path);
    return next(path, flags, mode);
}

// The collector's file reader opens relative to a directory it keeps open
// (the interfaces below /sys/class/net): recorded by their whole path.
int openat64(int dirFd, const char* path, int flags, ...)
{
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat64");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (recording) {
        std::string whole = path;
        if (path[0] != '/' && dirFd != AT_FDCWD) {
            char dir[4096];
            const std::string link = "/proc/self/fd/" + std::to_string(dirFd);
            const ssize_t size = ::readlink(link.c_str(), dir, sizeof dir - 1);
            if (size > 0)
                whole = std::string(dir, std::size_t(size)) + '/' + path;
        }
        opened.push_back({Kind::File, whole});
    }
    return next(dirFd, path, flags, mode);
}

int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return open64(path, flags, mode);
}

int openat(int dirFd, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return openat64(dirFd, path, flags, mode);
}

DIR* opendir(const char* path)
{
    static const auto next = real<DIR* (*)(const char*)>("opendir");
    record(Kind::Directory, path);
    return next(path);
}

FILE* fopen(const char* path, const char* mode)
{
    static const auto next = real<FILE* (*)(const char*, const char*)>("fopen");
    record(Kind::File, path);
    return next(path, mode);
}

FILE* setmntent(const char* path, const char* mode)
{
    static const auto next = real<FILE* (*)(const char*, const char*)>("setmntent");
    record(Kind::File, path);
    return next(path, mode);
}

int statvfs64(const char* path, struct statvfs64* buf)
{
    static const auto next = real<int (*)(const char*, struct statvfs64*)>("statvfs64");
    record(Kind::Filesystem, path);
    return next(path, buf);
}

} // extern "C"

namespace {

// The platform part on its own, without the shared time stamp and volumes.
class Probe : public collect::LinuxCollector
{
public:
    using LinuxCollector::collect_;
};

std::vector<Opened> recordOpens(const std::function<void()>& work)
{
    opened.clear();
    recording = true;
    work();
    recording = false;
    return opened;
}

double medianUs(std::vector<qint64>& nanoseconds)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    return double(nanoseconds[nanoseconds.size() / 2]) / 1000.0;
}

qint64 timed(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed();
}

// Resident anonymous memory (the heap and the stacks): what a leak grows.
// Code pages that a first call faults in count elsewhere.
quint64 anonymousKiB()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    quint64 kib = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "RssAnon:", 8) == 0)
            kib = std::strtoull(line + 8, nullptr, 10);
    }
    std::fclose(status);
    return kib;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype listAt = arguments.indexOf(QStringLiteral("--list-files"));
    if (listAt >= 0 && listAt + 1 >= arguments.size()) {
        std::fprintf(stderr, "usage: bench_linuxcollector [--list-files PATH]\n");
        return 1;
    }

    Probe collector;
    collector.hostInfo();
    collector.collect(); // the priming sample, as the sampler takes it

    metrics::Sample scratch;
    std::vector<Opened> platformFiles = recordOpens([&] { collector.collect_(scratch); });
    // The collector reads /proc/cpuinfo's clocks only every other second, so
    // this collection, right after the priming one, may not have opened it.
    // A plain collector reads it every time: the floor does too, so that
    // reading it less counts as the gain it is.
    const bool readCpuinfo =
        std::any_of(platformFiles.begin(), platformFiles.end(),
                    [](const Opened& opened) { return opened.path == "/proc/cpuinfo"; });
    if (!readCpuinfo)
        platformFiles.insert(platformFiles.begin(),
                             Opened{bench::OpenedKind::File, "/proc/cpuinfo"});
    const std::vector<Opened> volumeFiles = recordOpens([] { collect::listVolumes(); });
    std::vector<Opened> allFiles = platformFiles;
    allFiles.insert(allFiles.end(), volumeFiles.begin(), volumeFiles.end());
    if (listAt >= 0)
        return bench::writeList(arguments.at(listAt + 1).toStdString(), allFiles) ? 0 : 1;

    // Interleaved rounds, so that a busy moment on a shared machine hits
    // every measurement alike; medians to shrug off the outliers.
    constexpr int kRounds = 2000;
    std::vector<qint64> collectNs, platformNs, volumesNs, floorNs, platformFloorNs;
    for (int round = 0; round < kRounds; ++round) {
        collectNs.push_back(timed([&] { collector.collect(); }));
        floorNs.push_back(timed([&] { bench::readOnly(allFiles); }));
        platformNs.push_back(timed([&] {
            metrics::Sample sample;
            collector.collect_(sample);
        }));
        platformFloorNs.push_back(timed([&] { bench::readOnly(platformFiles); }));
        volumesNs.push_back(timed([] { collect::listVolumes(); }));
    }
    const double collectUs = medianUs(collectNs);
    const double floorUs = medianUs(floorNs);
    const double platformUs = medianUs(platformNs);
    const double platformFloorUs = medianUs(platformFloorNs);
    const double volumesUs = medianUs(volumesNs);

    // A scrape's sources, the first one apart: it opens the files kept
    // from then on.
    constexpr int kScrapes = 500;
    collector.scrapeFamilies();
    const std::size_t scrapeOpens = recordOpens([&] { collector.scrapeFamilies(); }).size();
    std::vector<qint64> scrapeNs;
    for (int round = 0; round < kScrapes; ++round)
        scrapeNs.push_back(timed([&] { collector.scrapeFamilies(); }));
    const double scrapeUs = medianUs(scrapeNs);

    // Steadiness: what stays resident once the first hundred have settled.
    constexpr int kSettle = 100;
    constexpr int kTotal = 10000;
    collect::LinuxCollector fresh;
    fresh.hostInfo();
    for (int i = 0; i < kSettle; ++i)
        fresh.collect();
    anonymousKiB(); // so that its own first use is not counted
    const quint64 rssSettled = anonymousKiB();
    for (int i = kSettle; i < kTotal; ++i)
        fresh.collect();
    const quint64 rssEnd = anonymousKiB();

    BenchFigures figures(QStringLiteral("linuxcollector"));
    figures.add("collect_us", collectUs, "us", {}, "one collect(), median");
    figures.add("read_floor_us", floorUs, "us", {}, "the same opens and reads, nothing else");
    figures.add("collect_over_floor", collectUs / floorUs, "x", "<= 1.5");
    figures.add("platform_us", platformUs, "us", {},
                "collect_() alone (no time stamp, no volumes)");
    figures.add("platform_read_floor_us", platformFloorUs, "us", {},
                "reading the files collect_() reads");
    figures.add("platform_over_floor", platformUs / platformFloorUs, "x", "<= 1.5");
    figures.add("volumes_us", volumesUs, "us", {}, "the shared volume listing alone");
    figures.add("files_read", double(allFiles.size()), "count", {}, "opens per collection");
    figures.add("scrape_families_us", scrapeUs, "us", {},
                "one scrapeFamilies(): every node source, median");
    figures.add("scrape_files_opened", double(scrapeOpens), "count", {},
                "opens per scrape after the first");
    figures.add("rss_anon_after_100_kib", double(rssSettled), "KiB", {},
                "resident heap after 100 collections");
    figures.add("rss_anon_after_10000_kib", double(rssEnd), "KiB", {},
                "resident heap after 10,000");
    figures.add("rss_anon_growth_kib", double(qint64(rssEnd) - qint64(rssSettled)), "KiB", "0");

    QTextStream out(stdout);
    out << "Files one collection opens:\n";
    for (const Opened& file : allFiles)
        out << "  " << QString::fromStdString(bench::describe(file)) << '\n';
    out.flush();
    figures.print();
    return 0;
}
