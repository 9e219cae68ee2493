#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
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

    // How many names in a directory pass the test, without keeping them.
    qsizetype countEntries(QStringView relativeDir, bool (*accept)(QByteArrayView name)) const;

    QString absolutePath(QStringView relativePath) const;

    // Many files below one directory, read as read(dir + '/' + pathBelow)
    // would, but with the directory opened once, so that each file's path
    // is looked up from there: the hundreds of interfaces of /sys/class/net.
    // Lives no longer than the reader; closes the directory when it ends.
    class Directory
    {
    public:
        Directory(FileReader& files, QStringView relativeDir);
        ~Directory();
        Directory(const Directory&) = delete;
        Directory& operator=(const Directory&) = delete;

        void read(QStringView pathBelow, QString& text);

    private:
        FileReader& files;
#ifdef Q_OS_UNIX
        int fd = -1;
        QByteArray name; // pathBelow in the system's encoding
#else
        QString dir;
#endif
    };

private:
#ifdef Q_OS_UNIX
    // The path of the file to open, in the system's encoding, built in place;
    // null for a name no file can have.
    const char* nativePath(QStringView relativePath);
    QByteArray nativeRoot;
    QByteArray path; // starts with nativeRoot
#endif
    QString root; // ends with a slash
    QByteArray buffer;
};

} // namespace collect
