/*
 * Moves the calling process into namespaces of its own, so that a test can change mounts and
 * network links without touching the host's, and runs the ip tool there. The functions that enter
 * namespaces return an empty string on success and otherwise the failed step with the text of
 * errno.
 */
#include "ownnetwork.h"

#include <QByteArray>
#include <QDebug>
#include <QProcess>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Reads errno, so call it right after the step that failed.
QString failure(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeAll(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // One write for the whole text, because the kernel takes a uid or gid map in a single write
    // only.
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return written;
}

} // namespace

QString enterOwnNamespaces(int extraFlags)
{
    if (::unshare(extraFlags | CLONE_NEWNS) != 0) {
        // Read before entering the user namespace: until the maps are written, the ids inside it
        // show as the overflow id. For uid 1000 the map line becomes "0 1000 1", which makes that
        // user root inside.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | extraFlags | CLONE_NEWNS) != 0)
            return failure("unshare");
        // The order matters: an unprivileged process may write gid_map only after setgroups is set
        // to deny.
        if (!writeAll("/proc/self/setgroups", "deny") ||
            !writeAll("/proc/self/uid_map", QByteArray("0 ") + QByteArray::number(uid) + " 1") ||
            !writeAll("/proc/self/gid_map", QByteArray("0 ") + QByteArray::number(gid) + " 1"))
            return failure("mapping the user");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failure("making mounts private");
    return QString();
}

QString enterOwnNetwork()
{
    if (const QString failed = enterOwnNamespaces(CLONE_NEWNET); !failed.isEmpty())
        return failed;
    // A sysfs mount shows the network devices of the namespace it was mounted from, so the
    // inherited /sys would still list the host's.
    if (::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
        return failure("mounting sysfs");
    return QString();
}

bool ip(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning().noquote() << "ip" << arguments.join(u' ')
                             << "failed:" << process.readAllStandardError().trimmed();
        return false;
    }
    return true;
}
