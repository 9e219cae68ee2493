#pragma once

#include "collect/linux/filereader.h"

#include <QByteArray>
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
//
// A task without memory of its own (a kernel thread, a zombie: most of a
// machine's tasks) is looked at more cheaply: its schedstat's run time,
// read before its stat, tells whether it ran since; while it did not, its
// stat line is the one last read, since nothing in it moves while the task
// neither runs nor has pages. Stat files come first; schedstat files take
// only what the listed processes' stat files leave of the limit.
//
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

    // A pass over `listed` processes begins: it asks for their pids in
    // rising order (in any other order some held files are opened again).
    void begin(qsizetype listed);
    // The stat line of pid in proc (the /proc directory, open for this
    // pass), valid until the next read; empty when the process is gone.
    QByteArrayView read(DirectoryFiles& proc, qint64 pid);
    // The task whose line was just read has no memory of its own (no
    // virtual size): once it has lasted a pass, its line is read again only
    // once it ran.
    void withoutMemory(DirectoryFiles& proc);
    // The end of a pass: the files of the processes it did not ask for
    // (gone since the last) are closed.
    void finish();
    // Closes every file held.
    void clear();

    // How many files are held open now.
    qsizetype held() const { return openFiles; }
    // Holds no more than `files` from now on, and closes those beyond.
    // Returns the limit now in force.
    qsizetype setLimit(qsizetype files);

private:
    struct Held
    {
        qint64 pid = 0;
        int fd = -1;
        bool checkName = false; // not a kernel file: see that its name leads to it
        // A task without memory: its schedstat, the run time it gave before
        // the line was read, and that line (when lineKept).
        int schedFd = -1;
        quint64 runTime = 0;
        bool lineKept = false;
        QByteArray line;
    };
    // Closes a file's descriptors.
    void close(Held& file);
    // Closes the held files before `pid` in the last pass's, gone since.
    void closeBefore(qint64 pid);
    // The run time a schedstat gives (nanoseconds); none when the task is
    // gone, 0 where the kernel keeps no such figures.
    std::optional<quint64> runTimeOf(DirectoryFiles& proc, int schedFd, bool fromStart);

    qsizetype limit = 0;
    qsizetype openFiles = 0;
    qsizetype schedFiles = 0;
    qsizetype listed = 0;       // in this pass
    bool lastHeld = false;      // the last line read came through a file held since a pass before
    std::vector<Held> kept;     // this pass's, by rising pid
    std::vector<Held> previous; // the last pass's not yet asked for, by rising pid
    std::size_t next = 0;       // the first of previous not yet asked for
};

} // namespace collect
