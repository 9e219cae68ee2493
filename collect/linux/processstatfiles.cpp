#include "collect/linux/processstatfiles.h"

#include "collect/linux/directoryfiles.h"
#include "collect/linux/sysfsfile.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include <unistd.h>

namespace collect {

ProcessStatFiles::~ProcessStatFiles()
{
    clear();
}

void ProcessStatFiles::begin()
{
    finish();
    previous.swap(kept);
    kept.clear();
    next = 0;
}

void ProcessStatFiles::closeBefore(qint64 pid)
{
    while (next < previous.size() && previous[next].pid < pid)
        ::close(previous[next++].fd);
}

QByteArrayView ProcessStatFiles::read(DirectoryFiles& proc, qint64 pid)
{
    closeBefore(pid);
    const auto keep = [this](const Held& file) {
        if (qsizetype(kept.size()) >= limit)
            return false;
        kept.push_back(file);
        return true;
    };
    // A kernel file of one record: whole in one read.
    if (next < previous.size() && previous[next].pid == pid) {
        const Held file = previous[next++];
        const std::optional<QByteArrayView> text = proc.readOpen(file.fd, true);
        if (text && !text->isEmpty() && (!file.checkName || stillNamed(file.fd))) {
            if (!keep(file))
                ::close(file.fd);
            return *text;
        }
        // Its process is gone (or, in a recorded tree, its file replaced).
        ::close(file.fd);
    }
    char path[32];
    const auto end = std::to_chars(path, path + sizeof path - 6, pid).ptr;
    std::memcpy(end, "/stat", 6);
    const int fd = proc.open(path);
    if (fd < 0)
        return {};
    const std::optional<QByteArrayView> text = proc.readOpen(fd, false);
    if (!text || text->isEmpty() || !keep(Held{pid, fd, !isKernelFile(fd)}))
        ::close(fd);
    return text.value_or(QByteArrayView());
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
    for (const Held& file : kept)
        ::close(file.fd);
    kept.clear();
}

qsizetype ProcessStatFiles::setLimit(qsizetype files)
{
    limit = std::max<qsizetype>(files, 0);
    // The highest pids go first: the lowest are the long-lived ones.
    while (qsizetype(kept.size()) > limit) {
        ::close(kept.back().fd);
        kept.pop_back();
    }
    return limit;
}

} // namespace collect
