/*
 * Warns of files left unread, at most once a path and for a limited number of paths, and words a
 * file's kind from its mode bits.
 */
#include "collect/linux/refusedfiles.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <utility>

#include <sys/stat.h>

namespace collect {

namespace {

constexpr qsizetype kNamedRefusals = 32;

} // namespace

void logRefusedFile(const QString& path, const QString& why)
{
    // One mutex guards both statics, so callers on any thread share one tally.
    static QMutex mutex;
    static QSet<QString> named;
    static bool toldOfMore = false;
    QMutexLocker lock(&mutex);
    if (named.contains(path))
        return;
    // The 33rd distinct path logs the general line, later ones nothing, and the set stops growing.
    if (named.size() >= kNamedRefusals) {
        if (!std::exchange(toldOfMore, true))
            qWarning().noquote() << QStringLiteral(
                "More files below the root are not read; they are not named");
        return;
    }
    named.insert(path);
    qWarning().noquote() << QStringLiteral("Not reading %1: %2").arg(path, why);
}

QString kindOfFile(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    // Whatever is left, even a directory, ends here.
    return QStringLiteral("not a regular file");
}

} // namespace collect
