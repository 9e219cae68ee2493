/*
 * Reads a host file's text below a root, through a FileReader made for that one call, and a
 * symbolic link's target.
 */
#include "collect/hostfiles.h"
#include "collect/linux/filereader.h"

#include <QFile>

#include <unistd.h>

namespace collect {

QString hostFileText(const QString& root, QStringView relativePath)
{
    FileReader files(root);
    return files.read(relativePath);
}

QByteArray linkTarget(const QString& path)
{
    char target[256];
    const ssize_t size = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    // readlink() truncates silently, so a completely filled buffer counts as failure.
    if (size > 0 && size < ssize_t(sizeof target))
        return QByteArray(target, qsizetype(size));
    return QByteArray();
}

} // namespace collect
