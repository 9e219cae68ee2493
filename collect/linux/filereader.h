#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace collect {

// Reads the small text files of /proc and /sys below a root directory, so
// that tests can point the collector at a recorded machine. A file that is
// missing or unreadable reads as empty text: that is how a machine that does
// not offer a reading (a container, a board without hwmon) looks, and it is
// not worth a log line.
//
// Only regular files are read (the kernel's own files are regular too), and
// none larger than kMaxFileBytes: a FIFO, a device or a huge file where a
// kernel file should be is refused, and said once in the log. Below a root
// other than "/", no link leads out of it.
class FileReader
{
public:
    explicit FileReader(const QString& root = QStringLiteral("/"));
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Far more than any kernel file the collector reads (a large host's
    // /proc/cpuinfo or mount table is a few MiB).
    static constexpr qsizetype kMaxFileBytes = 16 * 1024 * 1024;

    // The file at relativePath ("proc/stat") into text, which keeps its
    // capacity from call to call; empty when missing or unreadable. The read
    // buffer is kept too: this is for the files read on every sample.
    void read(QStringView relativePath, QString& text);
    // The file's bytes, as read: valid until the next read. For the large
    // files that are parsed as bytes (/proc/cpuinfo).
    QByteArrayView readBytes(QStringView relativePath);
    // The same for a file read once (pci.ids): nothing of it is kept.
    QString read(QStringView relativePath);

    // Names in a directory, without "." and "..", in no particular order;
    // empty when the directory is missing.
    QStringList entries(QStringView relativeDir) const;
    // The same as metrics::visibleName() shows them: for names that are only
    // matched and listed, never opened by their text.
    QStringList shownEntries(QStringView relativeDir) const;

    // How many names in a directory pass the test, without keeping them.
    qsizetype countEntries(QStringView relativeDir, bool (*accept)(QByteArrayView name)) const;

    QString absolutePath(QStringView relativePath) const;

private:
    // Held files read through the reader: its paths and its buffer.
    friend class HeldFiles;
    friend class KeptFiles;
    friend class DirectoryFiles;

    // The path of the file to open, in the system's encoding, built in place;
    // null for a name no file can have.
    const char* nativePath(QStringView relativePath);
    // relativePath in the system's encoding after the first keep bytes of
    // out, as nativePath() builds it.
    static const char* appendNative(QByteArray& out, qsizetype keep, QStringView relativePath);
    // The file at path (as nativePath() builds it) opened for reading; -1
    // when it cannot be or is refused.
    int open(const char* path) const;
    // The file name (in the system's encoding) in the directory
    // relativeDir, whose descriptor dirFd is opened first when it is -1 and
    // left for the caller to close; -1 when it cannot be opened or is refused.
    int openIn(QStringView relativeDir, const char* name, int& dirFd);
    // The directory at path (as nativePath() builds it); -1 when it cannot be.
    int openDirectory(const char* path) const;
    // The directory at relativeDir, for listing; -1 when it cannot be opened.
    int openListed(QStringView relativeDir) const;
    // Keeps fd when it is a regular file no larger than kMaxFileBytes;
    // otherwise closes it, logs why once for the path shownPath() names
    // (made only then), and returns -1.
    template <typename ShownPath> static int refuseOdd(int fd, ShownPath shownPath);
    // What readOpen() returns for a file that holds more than kMaxFileBytes.
    static constexpr qsizetype kTooLarge = -2;
    // The whole of an open file into buffer, grown as needed: the number of
    // bytes, -1 when a read fails, or kTooLarge.
    // With fromStart, from offset 0 whatever was read before, as a held file
    // is read again. With shortReadEnds, a read that leaves room ends the
    // file, as it does for a sysfs attribute and a plain file.
    static qsizetype readOpen(int fd, QByteArray& buffer, bool shortReadEnds, bool fromStart);
    // Says once that the file at path (as nativePath() builds it) held more
    // than kMaxFileBytes when read.
    static void logTooLarge(const char* path);
    // The whole file into buffer: the number of bytes, or -1 when the file
    // is missing, unreadable or refused (or path is null).
    qsizetype readInto(const char* path, QByteArray& buffer) const;
    // The descriptor of a root other than "/", opened when first needed;
    // -1 for "/" or when it cannot be opened.
    int rootDescriptor() const;
    // The path below the root of a path nativePath() built.
    const char* belowRoot(const char* path) const { return path + nativeRoot.size(); }
    // The first size bytes of buffer as text.
    static void decode(const QByteArray& buffer, qsizetype size, QString& text);

    QByteArray nativeRoot;
    QByteArray path; // starts with nativeRoot
    QString root;    // ends with a slash
    QByteArray buffer;
    bool confined;           // a root other than "/"
    mutable int rootFd = -1; // a confined root's directory, once opened
};

} // namespace collect
