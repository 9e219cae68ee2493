#pragma once

#include "collect/linux/filereader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <vector>

namespace collect {

// Files below one directory that are read on every sample, kept open from
// one sample to the next and read again from their start: a sysfs attribute
// hands out its current text on every read from offset 0, so each of the
// hundreds of operstate or cpufreq files of a large host costs one read
// instead of a path lookup, an open, a read and a close.
//
// Each file has a slot (a CPU's number; a link's place in /proc/net/dev,
// which a link keeps when it is renamed); a slot asked for another path
// closes its file and opens that one. A held file that fails to read (a
// sysfs attribute whose link is gone, a control group's file of a group
// removed) or that has lost its name (a plain
// file removed or replaced) is opened again by its name; one whose
// directory was renamed is not noticed, which for a link means a changed
// name at its place. At most `limit` files are held, since descriptors are
// shared with the clients; the rest are opened for every read. For sysfs
// attributes, control groups' files and plain files only: a read that does not fill the buffer is
// taken as the end (a /proc file may hand out less). Reads into the
// reader's buffer, and lives no longer than the reader.
class HeldFiles
{
public:
    // Holds at most `most` files, now and whatever setLimit() is asked.
    HeldFiles(FileReader& files, QStringView relativeDir, qsizetype most);
    ~HeldFiles();
    HeldFiles(const HeldFiles&) = delete;
    HeldFiles& operator=(const HeldFiles&) = delete;

    // The file's bytes, as read: valid until the reader's next read.
    // Empty when it is missing or unreadable.
    QByteArrayView readBytes(qsizetype slot, QStringView pathBelow);
    // The same for a path below given as its own bytes.
    QByteArrayView readBytes(qsizetype slot, QByteArrayView pathBelow);
    // The same as text, as FileReader::read() gives it.
    void read(qsizetype slot, QStringView pathBelow, QString& text);
    // The end of one sample's reads: closes the directory, and the files
    // of the slots from `slots` on.
    void finish(qsizetype slots);
    // How many files are held open now.
    qsizetype held() const;
    // Holds no more than `files` from now on, nor more than its most, and
    // closes those beyond. Returns the limit now in force, so that a share
    // of descriptors handed round goes on with what this one left.
    qsizetype setLimit(qsizetype files);
    // How many files it may hold: the limit now in force.
    qsizetype heldAtMost() const { return limit; }

private:
    // The file at path (name's bytes, or null for none) through its slot.
    QByteArrayView readHeld(qsizetype slot, const char* path);

    FileReader& files;
    QString dir;
    qsizetype most;
    qsizetype limit;
    struct Slot
    {
        QByteArray path; // below the directory, in the system's encoding
        int fd = -1;
        bool checkName = true; // a plain file: see that its name leads to it
        // A plain file's text as last read, when short (a value, as an
        // attribute's is): a text that moved on comes from the file the
        // name led to when it was written.
        QByteArray lastText;
        static constexpr qsizetype kKeptText = 64;
        // Keeps text when it is new and short enough to keep.
        bool keepText(QByteArrayView text);
    };
    std::vector<Slot> kept; // by slot
    int dirFd = -1; // opened when a file must be (not below a root of its own), closed by finish()
    QByteArray name;
};

} // namespace collect
