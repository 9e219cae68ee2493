/*
 * Answers questions about a system from the files below its root directory: whether that root can
 * be watched, what the host and its system are called, whether the PID namespace is shared, and
 * whether it looks like a container. File contents come through hostFileText and link targets
 * through linkTarget; both give empty for what cannot be read, so a failed read leads to the next
 * source or a default, not to an error. Nothing is kept between calls.
 */
#include "collect/hostroot.h"
#include "collect/hostfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QSysInfo>

namespace collect {

namespace {

// `relative` must not begin with a slash: QDir::filePath returns an absolute path unchanged, which
// would leave the root.
QString below(const QString& root, QStringView relative)
{
    return QDir(root).filePath(relative.toString());
}

// A value of os-release: quoted with " or ', with \ escaping the next character.
QString osReleaseValue(QByteArrayView value)
{
    value = value.trimmed();
    // The size check keeps a lone quote from counting as both its opening and its closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    // Bytes are gathered first and decoded once at the end, so a multi-byte UTF-8 character is
    // never split.
    QByteArray text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept; \" gives ".
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;
        text.append(value[i]);
    }
    return QString::fromUtf8(text);
}

} // namespace

QString hostRootProblem(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("no such directory");
    if (!info.isDir())
        return QStringLiteral("not a directory");
    // /proc/stat is there on every Linux system; a root mounted without its
    // submounts has an empty proc directory.
    if (hostFileText(path, u"proc/stat").isEmpty())
        return QStringLiteral("no /proc below it (mount the host's / with its submounts, as "
                              "-v /:/host:ro,rslave does)");
    return QString();
}

QString hostNameUnder(const QString& root)
{
    const QByteArray own = linkTarget(QStringLiteral("/proc/self/ns/uts"));
    const QByteArray host = linkTarget(below(root, u"proc/1/ns/uts"));
    // Two unreadable links would compare equal, so an empty `own` counts as a different namespace
    // and the file is asked first.
    if (own.isEmpty() || own != host) {
        const QString name = hostFileText(root, u"etc/hostname").section(u'\n', 0, 0).trimmed();
        if (!name.isEmpty())
            return name;
    }
    return QSysInfo::machineHostName();
}

QString osReleaseName(QByteArrayView text)
{
    QString name;
    QString version;
    for (const QByteArray& line : text.toByteArray().split('\n')) {
        // Skips lines without "=" and those with nothing before it.
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArrayView key = QByteArrayView(line).first(equals).trimmed();
        const QString value = osReleaseValue(QByteArrayView(line).sliced(equals + 1));
        // The first PRETTY_NAME with a value wins wherever it stands; an empty one leaves the
        // choice to NAME and VERSION_ID.
        if (key == "PRETTY_NAME" && !value.isEmpty())
            return value;
        if (key == "NAME")
            name = value;
        else if (key == "VERSION_ID")
            version = value;
    }
    // NAME=Debian with VERSION_ID="12" gives "Debian 12"; the trim drops the leading space when
    // only the version is known.
    return version.isEmpty() ? name : (name + u' ' + version).trimmed();
}

QString osNameUnder(const QString& root)
{
    for (const QStringView file : {u"etc/os-release", u"usr/lib/os-release"}) {
        const QString name = osReleaseName(hostFileText(root, file).toUtf8());
        if (!name.isEmpty())
            return name;
    }
    return QStringLiteral("Linux");
}

std::optional<bool> sharesPidNamespace(const QString& root)
{
    // "self" is the reader's number in the namespace of that /proc.
    const QByteArray own = linkTarget(QStringLiteral("/proc/self"));
    const QByteArray host = linkTarget(below(root, u"proc/self"));
    if (own.isEmpty() || host.isEmpty())
        return std::nullopt;
    return own == host;
}

QString pidNamespaceWarning(const QString& root)
{
    // An unknown answer counts as shared, so no warning rests on a guess.
    if (sharesPidNamespace(root).value_or(true))
        return QString();
    // The host's /proc still shows the host's processes, and its PID 1 the
    // host's mounts and network, whoever reads them.
    QStringList missing;
    if (hostFileText(root, u"proc/1/mountinfo").isEmpty())
        missing << QStringLiteral("the host's mounts");
    if (hostFileText(root, u"proc/1/net/dev").isEmpty())
        missing << QStringLiteral("the host's network");
    QString line = QStringLiteral("Not in the host's PID namespace (run the container with "
                                  "--pid=host, or hostPID: true in Kubernetes): ");
    if (missing.isEmpty())
        return line + QStringLiteral("its processes, mounts, network and uptime are still read "
                                     "through %1/proc, as long as that is the host's")
                          .arg(root);
    // Both values go into one arg() call, so a "%2" within the first is not taken for a
    // placeholder.
    return line + QStringLiteral("%1 cannot be read through %2/proc; processes, CPU, memory, "
                                 "disks and uptime are read from it still")
                      .arg(missing.join(QStringLiteral(" and ")), root);
}

bool runsInContainer(const QString& root)
{
    if (QFileInfo::exists(below(root, u"run/.containerenv")) ||
        QFileInfo::exists(below(root, u".dockerenv")))
        return true;
    // PID 1 hands its variables down; its own are root's to read.
    if (root == u"/" && !qEnvironmentVariableIsEmpty("container"))
        return true;
    for (const QString& variable : hostFileText(root, u"proc/1/environ").split(u'\0')) {
        // "container=" is 10 characters long, so a variable set to nothing does not count.
        if (variable.startsWith(u"container=") && variable.size() > 10)
            return true;
    }
    const QString groups = hostFileText(root, u"proc/1/cgroup");
    for (const QLatin1String runtime :
         {QLatin1String("docker"), QLatin1String("kubepods"), QLatin1String("libpod"),
          QLatin1String("containerd"), QLatin1String("/lxc/")}) {
        if (groups.contains(runtime))
            return true;
    }
    return false;
}

} // namespace collect
