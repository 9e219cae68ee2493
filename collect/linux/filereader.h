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
class FileReader
{
public:
    explicit FileReader(const QString& root = QStringLiteral("/"));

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

    // The path of the file to open, in the system's encoding, built in place;
    // null for a name no file can have.
    const char* nativePath(QStringView relativePath);
    // relativePath in the system's encoding after the first keep bytes of
    // out, as nativePath() builds it.
    static const char* appendNative(QByteArray& out, qsizetype keep, QStringView relativePath);
    // A file opened for reading, relative to dirFd; -1 when it cannot be.
    static int openAt(int dirFd, const char* path);
    // The whole of an open file into buffer, grown as needed: the number of
    // bytes, or -1 when a read fails. With fromStart, from offset 0 whatever
    // was read before, as a held file is read again. With shortReadEnds, a
    // read that leaves room ends the file, as it does for a sysfs attribute
    // and a plain file.
    static qsizetype readOpen(int fd, QByteArray& buffer, bool shortReadEnds, bool fromStart);
    // The whole file into buffer: the number of bytes, or -1 when the file
    // is missing or unreadable (or path is null).
    static qsizetype readInto(const char* path, QByteArray& buffer);
    // The first size bytes of buffer as text.
    static void decode(const QByteArray& buffer, qsizetype size, QString& text);

    QByteArray nativeRoot;
    QByteArray path; // starts with nativeRoot
    QString root;    // ends with a slash
    QByteArray buffer;
};

} // namespace collect
