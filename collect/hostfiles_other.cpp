#include "collect/hostfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace collect {

namespace {

// os-release, a host name, PID 1's variables: small files.
constexpr qint64 kMaxTextBytes = 1024 * 1024;

} // namespace

QString hostFileText(const QString& root, QStringView relativePath)
{
    const QString path = QDir(root).filePath(relativePath.toString());
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() > kMaxTextBytes)
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.read(kMaxTextBytes));
}

// No /proc here, and so none of its links.
QByteArray linkTarget(const QString&)
{
    return QByteArray();
}

} // namespace collect
