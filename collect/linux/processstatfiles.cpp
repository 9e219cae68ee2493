#include "collect/linux/processstatfiles.h"

#include "collect/linux/directoryfiles.h"
#include "collect/linux/kernelfile.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include <unistd.h>

namespace collect {

namespace {

// "<pid>/<name>", NUL-terminated, in path.
template <std::size_t N> void pidPath(char (&path)[N], qint64 pid, const char* name)
{
    char* end = std::to_chars(path, path + N - 16, pid).ptr;
    *end++ = '/';
    std::memcpy(end, name, std::strlen(name) + 1);
}

} // namespace

ProcessStatFiles::~ProcessStatFiles()
{
    clear();
}

void ProcessStatFiles::close(Held& file)
{
    if (file.fd >= 0) {
        ::close(file.fd);
        --openFiles;
    }
    if (file.schedFd >= 0) {
        ::close(file.schedFd);
        --openFiles;
        --schedFiles;
    }
    file.fd = file.schedFd = -1;
}

void ProcessStatFiles::begin(qsizetype processes)
{
    finish();
    previous.swap(kept);
    kept.clear();
    next = 0;
    listed = processes;
}

void ProcessStatFiles::closeBefore(qint64 pid)
{
    while (next < previous.size() && previous[next].pid < pid)
        close(previous[next++]);
}

std::optional<quint64> ProcessStatFiles::runTimeOf(DirectoryFiles& proc, int schedFd,
                                                   bool fromStart)
{
    const std::optional<QByteArrayView> text = proc.readOpen(schedFd, fromStart);
    if (!text || text->isEmpty())
        return std::nullopt;
    // "RUNTIME WAITING SLICES": the first, in nanoseconds.
    quint64 runTime = 0;
    const char* begin = text->data();
    if (std::from_chars(begin, begin + text->size(), runTime).ec != std::errc())
        return std::nullopt;
    return runTime;
}

QByteArrayView ProcessStatFiles::read(DirectoryFiles& proc, qint64 pid)
{
    closeBefore(pid);
    lastHeld = false;
    if (next < previous.size() && previous[next].pid == pid) {
        Held file = std::move(previous[next++]);
        bool alive = true;
        if (file.schedFd >= 0) {
            // Read before the line, so that a run between the two shows next time.
            const std::optional<quint64> runTime = runTimeOf(proc, file.schedFd, true);
            alive = runTime && (!file.checkName || stillNamed(file.schedFd));
            if (alive && *runTime != 0 && file.lineKept && *runTime == file.runTime) {
                kept.push_back(std::move(file));
                lastHeld = true;
                return kept.back().line;
            }
            file.runTime = runTime.value_or(0);
            file.lineKept = false;
        }
        // A kernel file of one record: whole in one read.
        const std::optional<QByteArrayView> text =
            alive ? proc.readOpen(file.fd, true) : std::nullopt;
        if (text && !text->isEmpty() && (!file.checkName || stillNamed(file.fd))) {
            if (file.schedFd >= 0 && file.runTime != 0) {
                file.line.resize(text->size());
                std::memcpy(file.line.data(), text->data(), std::size_t(text->size()));
                file.lineKept = true;
            }
            kept.push_back(std::move(file));
            lastHeld = true;
            return *text;
        }
        // Its process is gone (or, in a recorded tree, its file replaced).
        close(file);
    }
    char path[40];
    pidPath(path, pid, "stat");
    const int fd = proc.open(path);
    if (fd < 0)
        return {};
    const std::optional<QByteArrayView> text = proc.readOpen(fd, false);
    if (!text || text->isEmpty() || openFiles >= limit) {
        ::close(fd);
        return text.value_or(QByteArrayView());
    }
    Held file;
    file.pid = pid;
    file.fd = fd;
    file.checkName = !isKernelFile(fd);
    ++openFiles;
    kept.push_back(std::move(file));
    return *text;
}

void ProcessStatFiles::withoutMemory(DirectoryFiles& proc)
{
    // Only a line held since an earlier pass (a task that lasts, not one
    // that is gone by the next: a zombie, a short-lived thread), and only
    // with room the stat files leave.
    if (!lastHeld || kept.empty() || kept.back().schedFd >= 0 || openFiles >= limit ||
        schedFiles >= limit - listed)
        return;
    Held& file = kept.back();
    char path[40];
    pidPath(path, file.pid, "schedstat");
    const int fd = proc.open(path);
    if (fd < 0)
        return;
    // Read after the line: the next pass reads both again.
    const std::optional<quint64> runTime = runTimeOf(proc, fd, false);
    if (!runTime) {
        ::close(fd);
        return;
    }
    file.schedFd = fd;
    file.runTime = *runTime;
    file.lineKept = false;
    ++openFiles;
    ++schedFiles;
}

void ProcessStatFiles::finish()
{
    closeBefore(std::numeric_limits<qint64>::max());
    previous.clear();
    next = 0;
}

void ProcessStatFiles::clear()
{
    finish();
    for (Held& file : kept)
        close(file);
    kept.clear();
}

qsizetype ProcessStatFiles::setLimit(qsizetype files)
{
    limit = std::max<qsizetype>(files, 0);
    // The highest pids go first: the lowest are the long-lived ones.
    while (openFiles > limit && !kept.empty()) {
        close(kept.back());
        kept.pop_back();
    }
    return limit;
}

} // namespace collect
