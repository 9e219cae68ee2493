/*
 * Replays recorded file, directory and filesystem accesses with bare system calls, and keeps their
 * list as text between a recording and a replay. writeList() saves entries one per line through
 * describe(), and readList() parses the same three prefixes back for readOnly() to walk in order.
 * Entries that cannot be opened are passed over, so a replay carries on when a path has gone
 * since.
 */
#include "openedfiles.h"

#include <cstdio>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace bench {

void readOnly(const std::vector<Opened>& files)
{
    // Allocated on the first call and kept, so later replays pay for no allocation; two calls must
    // not run at once, as they would share it.
    static std::vector<char> buffer(1 << 20);
    for (const Opened& file : files) {
        switch (file.kind) {
        case OpenedKind::File: {
            const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            // Ends on 0 at the end of the file and on -1 on an error, so a failed read only cuts
            // this entry short.
            while (::read(fd, buffer.data(), buffer.size()) > 0) {
            }
            ::close(fd);
            break;
        }
        case OpenedKind::Directory: {
            DIR* dir = ::opendir(file.path.c_str());
            if (!dir)
                break;
            while (::readdir64(dir)) {
            }
            ::closedir(dir);
            break;
        }
        case OpenedKind::Filesystem: {
            // The answer is dropped: only the cost of the call matters.
            struct statvfs64 info;
            ::statvfs64(file.path.c_str(), &info);
            break;
        }
        }
    }
}

std::string describe(const Opened& opened)
{
    switch (opened.kind) {
    case OpenedKind::File:
        return "file " + opened.path;
    case OpenedKind::Directory:
        return "dir " + opened.path;
    case OpenedKind::Filesystem:
        return "fs " + opened.path;
    }
    return opened.path;
}

bool writeList(const std::string& path, const std::vector<Opened>& files)
{
    std::ofstream out(path, std::ios::trunc);
    for (const Opened& file : files)
        out << describe(file) << '\n';
    // Closing flushes what is still buffered, so a write that fails only then shows in the check
    // below.
    out.close();
    return !out.fail();
}

std::vector<Opened> readList(const std::string& path)
{
    std::vector<Opened> files;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first blank only, so a path may hold blanks itself: "file /a b" gives
        // "file" and "/a b".
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos)
            continue;
        const std::string kind = line.substr(0, blank);
        const std::string rest = line.substr(blank + 1);
        if (kind == "file")
            files.push_back({OpenedKind::File, rest});
        else if (kind == "dir")
            files.push_back({OpenedKind::Directory, rest});
        else if (kind == "fs")
            files.push_back({OpenedKind::Filesystem, rest});
    }
    return files;
}

} // namespace bench
