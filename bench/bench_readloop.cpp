// The plain loop the agent's service cost is set against: once per interval
// it opens, reads and closes the files one collection opens, and does
// nothing else. Ends by itself after a bounded time.
//
//   bench_readloop LIST INTERVAL_MS SECONDS
#include "openedfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

void advance(timespec& at, long ms)
{
    at.tv_nsec += (ms % 1000) * 1000000L;
    at.tv_sec += ms / 1000 + at.tv_nsec / 1000000000L;
    at.tv_nsec %= 1000000000L;
}

bool before(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_readloop LIST INTERVAL_MS SECONDS\n");
        return 1;
    }
    const std::vector<bench::Opened> files = bench::readList(argv[1]);
    const long intervalMs = std::strtol(argv[2], nullptr, 10);
    const long seconds = std::strtol(argv[3], nullptr, 10);
    if (files.empty() || intervalMs <= 0 || seconds <= 0) {
        std::fprintf(stderr, "bench_readloop: no files in %s, or a bad interval or time\n",
                     argv[1]);
        return 1;
    }

    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    timespec end = next;
    advance(end, seconds * 1000);
    while (before(next, end)) {
        bench::readOnly(files);
        advance(next, intervalMs);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
    }
    return 0;
}
