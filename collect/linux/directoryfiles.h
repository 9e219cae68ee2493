#pragma once

#include "collect/linux/filereader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <dirent.h>
#include <sys/types.h>

namespace collect {

// A directory below the reader's root, opened once, whose files are read by
// their names from its descriptor: one short lookup a file, where the
// reader resolves every path from the root (below a root other than "/",
// found first with O_PATH and opened again through /proc/self/fd). For the
// thousands of small files of a pass over control groups or processes.
//
// No link is followed from the directory on: a subdirectory or file that
// is a link is not opened. A file is opened only when the directory's
// listing, or else a look at it, shows a regular file, and is refused when
// the file opened is not that one; so a FIFO or a device is looked at,
// never opened, as the reader has it (unless it takes the file's place
// between the look and the open, which only its owner can do). Reads into
// the reader's buffer, and lives no longer than the reader.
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
        DIR* handle = openListing();
        if (!handle)
            return;
        while (const dirent* entry = ::readdir(handle)) {
            const QByteArrayView entryName(entry->d_name);
            if (entryName != "." && entryName != "..")
                visit(entryName, entry->d_type);
        }
        ::closedir(handle);
    }

    // The bytes of the file `name` (one name, NUL-terminated) in the
    // directory, valid until the reader's next read; empty when it is
    // missing, unreadable or refused. listedType as forEachEntry() gave it,
    // where the name came from there.
    QByteArrayView read(const char* name, unsigned char listedType = DT_UNKNOWN);

private:
    DIR* openListing() const;
    // The file's path as the log shows it.
    QString shownPath(const char* name) const;

    FileReader& files;
    QByteArray relative; // below the root, in the system's encoding
    int fd = -1;
};

} // namespace collect
