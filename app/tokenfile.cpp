#include "app/tokenfile.h"

#include <QFile>
#include <QFileInfo>

namespace app {

namespace {

// Longer than any sensible token: the rest of such a file is not read.
constexpr qint64 kMaxLineBytes = 4096;

} // namespace

TokenFileResult readTokenFile(const QString& path)
{
    TokenFileResult result;
    const QString named = QStringLiteral("--token-file ") + path;
    const QFileInfo info(path);
    if (!info.exists()) {
        result.error = named + QStringLiteral(" cannot be read: no such file");
        return result;
    }
    if (!info.isFile()) {
        result.error = named + QStringLiteral(" cannot be read: not a regular file");
        return result;
    }
    if (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
        result.error = named + QStringLiteral(" is readable by other users; "
                                              "make it readable by its owner only (chmod 600)");
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = named + QStringLiteral(" cannot be read: ") + file.errorString();
        return result;
    }
    const QByteArray token = file.readLine(kMaxLineBytes).trimmed();
    if (token.isEmpty()) {
        result.error = named + QStringLiteral(" holds no token on its first line");
        return result;
    }
    result.token = token;
    return result;
}

} // namespace app
