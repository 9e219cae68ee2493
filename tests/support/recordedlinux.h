/*
 * Keeps a temporary directory that stands in for a Linux file system root, and a clock set by
 * hand. show() swaps in a whole recorded snapshot, while write() and remove() change single
 * entries on top of it, so a test can vary one file between two readings. Paths given to them are
 * relative to the root.
 */
#pragma once

#include "collect/linux/linuxcollector.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

// One root directory that shows a recorded machine's files, one snapshot at
// a time, and the clock the collector times its rates with.
class RecordedLinux
{
public:
    QString root() const { return dir.path(); }
    collect::LinuxCollector::Clock clock()
    {
        // Captures this and reads now on each call, so a change of now takes effect at once, and
        // this object must outlive whoever holds the clock.
        return [this] { return now; };
    }

    // Replaces whatever the root held by tests/data/linux/<machine>/<snapshot>;
    // no machine leaves the root empty.
    bool show(const QString& machine, int snapshot)
    {
        if (!clear())
            return false;
        if (machine.isEmpty())
            return true;
        const QString from =
            QStringLiteral(VISTREL_TEST_DATA "/linux/%1/%2").arg(machine).arg(snapshot);
        // The root has been cleared by this point, so an unknown snapshot returns false and leaves
        // it empty.
        if (!QFileInfo(from).isDir())
            return false;
        // Lists files only: a directory without any files in the recording does not appear in the
        // root.
        QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString source = it.next();
            const QString target = root() + u'/' + QDir(from).relativeFilePath(source);
            // QFile::copy() refuses to overwrite, which works here because clear() ran first.
            // mkpath() also succeeds when the directory exists.
            if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(source, target))
                return false;
        }
        return true;
    }

    bool write(const QString& relativePath, const QByteArray& text)
    {
        const QString target = root() + u'/' + relativePath;
        // WriteOnly truncates, so an existing file is replaced as a whole.
        QFile file(target);
        return QDir().mkpath(QFileInfo(target).path()) && file.open(QIODevice::WriteOnly) &&
               file.write(text) == text.size();
    }

    bool remove(const QString& relativePath)
    {
        const QFileInfo info(root() + u'/' + relativePath);
        return info.isDir() ? QDir(info.filePath()).removeRecursively()
                            : QFile::remove(info.filePath());
    }

    bool clear()
    {
        QDir top(root());
        for (const QFileInfo& entry : top.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                        QDir::Hidden | QDir::System)) {
            // A link to a directory is deleted as a link; following it would empty its target.
            const bool removed = entry.isDir() && !entry.isSymLink()
                                     ? QDir(entry.filePath()).removeRecursively()
                                     : QFile::remove(entry.filePath());
            if (!removed)
                return false;
        }
        return true;
    }

    // Nothing in here advances it: the test sets it between readings.
    double now = 0.0;

private:
    QTemporaryDir dir;
};
