#pragma once

#include <string>
#include <vector>

// What one collection opens, as a list that can be written to a file, read
// back and replayed: the least a collection could cost is opening, reading
// and closing exactly these. Plain C++ and POSIX, so that the replaying loop
// carries nothing but itself.
namespace bench {

enum class OpenedKind
{
    File,
    Directory,
    Filesystem, // a statvfs() of a mount point
};

struct Opened
{
    OpenedKind kind;
    std::string path;
};

// Opens, reads to the end and closes every entry, straight on the system
// calls into one buffer.
void readOnly(const std::vector<Opened>& files);

// One line per entry: "file ", "dir " or "fs " and the path.
std::string describe(const Opened& opened);

bool writeList(const std::string& path, const std::vector<Opened>& files);
// Empty when the file cannot be read.
std::vector<Opened> readList(const std::string& path);

} // namespace bench
