#pragma once

#include "collect/linux/filereader.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <vector>

namespace collect {

// The fixed files of /proc and /sys that a scrape reads every time
// (/proc/stat, /proc/meminfo, /proc/net/snmp...), kept open from one scrape
// to the next and read again from offset 0, where a /proc file makes its
// text anew: one read each instead of a path lookup, an open, a status and
// a close. Only for names that lead to the same file while the machine
// runs; per-device files stay with FileReader or HeldFiles.
//
// Files are opened through the reader's own checks (regular files only, no
// link out of a root of its own), by their path below the root. A kept file
// whose read fails (a /proc file whose module went) or that has lost its
// name (a plain file of a recorded tree, removed or replaced) is opened again
// by its name. At most `limit` files are kept, the first ones found there;
// the rest are opened for every read. Reads into the reader's buffer, and lives no longer than the
// reader.
class KeptFiles
{
public:
    // The scrape's fixed files fit in this many, with room to spare.
    static constexpr qsizetype kMost = 32;

    explicit KeptFiles(FileReader& files, qsizetype limit = kMost);
    ~KeptFiles();
    KeptFiles(const KeptFiles&) = delete;
    KeptFiles& operator=(const KeptFiles&) = delete;

    // The file's bytes, as FileReader::readBytes() gives them: valid until
    // the reader's next read; empty when missing, unreadable or refused.
    QByteArrayView readBytes(QStringView relativePath);

    // Whether the file has its place among those kept (open, or opened
    // again at its next read), or there is no place left for it.
    bool placed(QStringView relativePath) const;

    // How many files are open now.
    qsizetype held() const;
    // Keeps no more than `files` from now on, nor more than kMost, and
    // closes those beyond.
    void setLimit(qsizetype files);

private:
    struct Kept
    {
        QString path;
        int fd = -1;
        bool checkName = true; // not /proc's nor sysfs's: see that its name leads to it
    };
    // The file kept for the path, open or not; null when it has no place.
    Kept* find(QStringView relativePath);

    FileReader& files;
    qsizetype limit;
    std::vector<Kept> kept;
};

} // namespace collect
