#pragma once

#include "collect/linux/filereader.h"

#include <QByteArrayView>

#include <vector>

namespace collect {

class DirectoryFiles;

// Each process's stat file, held open from one pass over the processes to
// the next and read again from its start: a pass then costs one read a
// process where it cost a look, an open, a read and a close, each of them
// a lookup of the pid. A held /proc/<pid>/stat stays its process's: once
// that process is gone its reads fail, even when the pid has come back as
// another one (a new directory), and the name is opened again. Elsewhere
// (a recorded tree) a held file that has lost its name is opened again too.
// At most `limit` files are held, the lowest pids first (the long-lived
// ones); the rest are opened for every read. Files are opened as
// DirectoryFiles opens them, and read into the reader's buffer.
class ProcessStatFiles
{
public:
    ProcessStatFiles() = default;
    ~ProcessStatFiles();
    ProcessStatFiles(const ProcessStatFiles&) = delete;
    ProcessStatFiles& operator=(const ProcessStatFiles&) = delete;

    // A pass begins: it asks for its pids in rising order (in any other
    // order some held files are opened again).
    void begin();
    // The stat line of pid in proc (the /proc directory, open for this
    // pass), valid until the reader's next read; empty when the process is
    // gone.
    QByteArrayView read(DirectoryFiles& proc, qint64 pid);
    // The end of a pass: the files of the processes it did not ask for
    // (gone since the last) are closed.
    void finish();
    // Closes every file held.
    void clear();

    // How many files are held open now.
    qsizetype held() const { return qsizetype(kept.size() + previous.size() - next); }
    // Holds no more than `files` from now on, and closes those beyond.
    // Returns the limit now in force.
    qsizetype setLimit(qsizetype files);

private:
    struct Held
    {
        qint64 pid = 0;
        int fd = -1;
        bool checkName = false; // not a kernel file: see that its name leads to it
    };
    // Closes the held files before `pid` in the last pass's, gone since.
    void closeBefore(qint64 pid);

    qsizetype limit = 0;
    std::vector<Held> kept;     // this pass's, by rising pid
    std::vector<Held> previous; // the last pass's not yet asked for, by rising pid
    std::size_t next = 0;       // the first of previous not yet asked for
};

} // namespace collect
