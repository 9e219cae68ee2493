#pragma once

#include "collect/linux/filereader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

#include <dirent.h>
#include <sys/types.h>

namespace collect {

// A directory below the reader's root, opened once, whose files are read by
// their names from its descriptor: a short lookup a file, where the reader
// resolves every path from the root (below a root other than "/", found
// first with O_PATH and opened again through /proc/self/fd). For the
// thousands of small files of a pass over control groups or processes.
//
// No link is followed from the directory on: a subdirectory or file that
// is a link, or a path through one, is not opened. A file is opened only
// when the directory's listing, or else a look at it, shows a regular
// file, and read up to the reader's most; so a FIFO or a device is looked
// at, never opened, as the reader has it, unless it takes the file's place
// between the look and the open, which only the directory's owner can do
// (and which cannot happen on the kernel's file systems, where no such
// file is ever made). In a directory of procfs, sysfs or cgroup2, which make none,
// a file reached without leaving the directory's mount (openat2()'s
// RESOLVE_NO_XDEV) is opened without the look; one behind a mount point
// is looked at first. Reads into the reader's buffer, and lives no longer
// than the reader.
class DirectoryFiles
{
public:
    // The directory at relativeDir below the reader's root, opened by the reader's rules.
    DirectoryFiles(FileReader& files, QStringView relativeDir);
    // The subdirectory `name` (one name) of an open directory.
    DirectoryFiles(const DirectoryFiles& parent, QByteArrayView name);
    ~DirectoryFiles();
    DirectoryFiles(const DirectoryFiles&) = delete;
    DirectoryFiles& operator=(const DirectoryFiles&) = delete;

    bool isOpen() const { return fd >= 0; }

    // Calls visit(name, type) for every entry but "." and "..", with the
    // type as the listing gives it (DT_DIR, DT_REG, DT_UNKNOWN, ...).
    template <typename Visit> void forEachEntry(Visit visit) const
    {
        if (!startListing())
            return;
        while (const dirent* entry = ::readdir(listing)) {
            const QByteArrayView entryName(entry->d_name);
            if (entryName != "." && entryName != "..")
                visit(entryName, entry->d_type);
        }
    }

    // How a file hands out its text: to the end of the reads, or, for a
    // kernel file of one record (a control group's) or a plain file, in
    // one read that leaves room.
    enum class Reads
    {
        ToTheEnd,
        ShortEnds,
    };

    // The bytes of the file at path (a name, or a few with no link
    // between them, NUL-terminated) in the directory, valid until the
    // reader's next read; empty when it is missing, unreadable or refused.
    // listedType as forEachEntry() gave it, where the name came from there.
    QByteArrayView read(const char* path, unsigned char listedType = DT_UNKNOWN,
                        Reads reads = Reads::ToTheEnd);
    // The file at path opened by the same rules, for a caller that holds
    // it and closes it; -1 when it is missing or refused.
    int open(const char* path, unsigned char listedType = DT_UNKNOWN);
    // The bytes of a file open() gave, a kernel file of one record, read
    // on from where it is or again from its start (one held from pass to
    // pass), as read() gives them; none when the read fails or passes the
    // reader's most.
    std::optional<QByteArrayView> readOpen(int file, bool fromStart);

private:
    // The listing's handle, opened on the directory's own descriptor or
    // rewound; false when it cannot be.
    bool startListing() const;
    // The file at path, opened without following a link; -1 when it cannot be.
    int openFile(const char* path) const;
    // The file's path as the log shows it.
    QString shownPath(const char* path) const;

    FileReader& files;
    QByteArray relative; // below the root, in the system's encoding
    int fd = -1;
    mutable DIR* listing = nullptr; // owns fd once made
    bool kernelFiles = false;       // on the kernel's (only a directory the reader opened)
};

} // namespace collect
