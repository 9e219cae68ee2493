/*
 * Turns the text of control group files into numbers, and a group's path into its kind. The
 * numeric parsers split a text into lines or fields and leave it to number() to say what is a
 * value; a malformed one stays without a value, except in io.stat, where it adds 0 to the sums.
 * identify() reads no file: it tries the container and pod forms on the path first and falls back
 * to the suffix of its last part.
 */
#include "metrics/cgroupfiles.h"

#include "metrics/textlines.h"
#include "metrics/visiblenames.h"

namespace metrics::cgroup {

namespace {

// The first character has to be a digit because toULongLong() would also take a sign, as in "+5".
// A number too large for 64 bits gives none as well.
std::optional<quint64> number(QByteArrayView field)
{
    if (field.isEmpty() || field.front() < '0' || field.front() > '9')
        return std::nullopt;
    bool ok = false;
    const quint64 value = field.toULongLong(&ok);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

bool isHex(QStringView text)
{
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return !text.isEmpty();
}

// "<prefix><hex id>.scope" (systemd's driver) or "<prefix><hex id>" (podman's
// cgroupfs driver) as a container of runtime.
bool containerScope(QStringView last, QStringView prefix, const QString& runtime, Identity& out)
{
    if (!last.startsWith(prefix))
        return false;
    QStringView id = last.sliced(prefix.size());
    if (id.endsWith(u".scope"))
        id.chop(6);
    // "docker-proxy.scope" is refused here and ends up as a plain scope, while
    // "docker-0123456789abcdef.scope" gives the id 0123456789ab. `out` is written only after every
    // test has passed, so identify() can go on to the next prefix with the same object.
    if (id.size() < 12 || !isHex(id))
        return false;
    out.kind = GroupKind::Container;
    out.runtime = runtime;
    out.containerId = id.first(12).toString();
    return true;
}

} // namespace

CpuStat parseCpuStat(QByteArrayView text)
{
    CpuStat stat;
    keyValueLines(text, [&stat](QByteArrayView key, QByteArrayView value) {
        if (key == "usage_usec")
            stat.usageUsec = number(value);
        else if (key == "user_usec")
            stat.userUsec = number(value);
        else if (key == "system_usec")
            stat.systemUsec = number(value);
        else if (key == "nr_throttled")
            stat.throttledPeriods = number(value);
        else if (key == "throttled_usec")
            stat.throttledUsec = number(value);
    });
    return stat;
}

MemoryStat parseMemoryStat(QByteArrayView text)
{
    MemoryStat stat;
    keyValueLines(text, [&stat](QByteArrayView key, QByteArrayView value) {
        if (key == "anon")
            stat.anonBytes = number(value);
        else if (key == "file")
            stat.fileBytes = number(value);
    });
    return stat;
}

std::optional<IoStat> parseIoStat(QByteArrayView text)
{
    std::optional<IoStat> sum;
    eachLine(text, [&sum](QByteArrayView line) {
        // "MAJ:MIN rbytes=N wbytes=N rios=N wios=N dbytes=N dios=N"
        const qsizetype blank = line.indexOf(' ');
        // Returning true goes on to the next line, so a line that names no device is passed over
        // without touching the sum.
        if (blank <= 0 || !line.first(blank).contains(':'))
            return true;
        // The sum comes into being with the first device line, which keeps "no device" apart from
        // "devices that did nothing". Lines "8:0 rbytes=100" and "8:16 rbytes=50" give 150 bytes
        // read.
        IoStat& io = sum ? *sum : sum.emplace();
        line = line.sliced(blank + 1);
        while (!line.isEmpty()) {
            const qsizetype next = line.indexOf(' ');
            const QByteArrayView field = next < 0 ? line : line.first(next);
            // The field is cut off before it is looked at, so that the `continue` below cannot
            // meet the same field again.
            line = next < 0 ? QByteArrayView() : line.sliced(next + 1);
            const qsizetype equals = field.indexOf('=');
            if (equals <= 0)
                continue;
            const QByteArrayView key = field.first(equals);
            const quint64 value = number(field.sliced(equals + 1)).value_or(0);
            if (key == "rbytes")
                io.readBytes += value;
            else if (key == "wbytes")
                io.writtenBytes += value;
            else if (key == "rios")
                io.readOps += value;
            else if (key == "wios")
                io.writeOps += value;
        }
        return true;
    });
    return sum;
}

Pressure parsePressure(QByteArrayView text)
{
    Pressure pressure;
    keyValueLines(text, [&pressure](QByteArrayView key, QByteArrayView value) {
        // "some avg10=0.00 avg60=0.00 avg300=0.00 total=12345"
        qsizetype at = value.indexOf("total=");
        // Only a "total=" at the start or after a blank counts; the tail of a longer key such as
        // "subtotal=" is passed over.
        while (at > 0 && value.at(at - 1) != ' ')
            at = value.indexOf("total=", at + 1);
        if (at < 0)
            return;
        QByteArrayView total = value.sliced(at + 6);
        if (const qsizetype blank = total.indexOf(' '); blank >= 0)
            total = total.first(blank);
        if (key == "some")
            pressure.someUsec = number(total);
        else if (key == "full")
            pressure.fullUsec = number(total);
    });
    return pressure;
}

std::optional<quint64> parseValue(QByteArrayView text)
{
    return number(text.trimmed());
}

bool hasController(QByteArrayView controllers, QByteArrayView name)
{
    controllers = controllers.trimmed();
    while (!controllers.isEmpty()) {
        const qsizetype blank = controllers.indexOf(' ');
        // Whole words are compared, so "cpu" is not found in "cpuset memory".
        if ((blank < 0 ? controllers : controllers.first(blank)) == name)
            return true;
        controllers = blank < 0 ? QByteArrayView() : controllers.sliced(blank + 1);
    }
    return false;
}

QString parseProcessGroup(QByteArrayView text)
{
    QString group;
    eachLine(text, [&group](QByteArrayView line) {
        if (!line.startsWith("0::"))
            return true;
        QByteArrayView path = line.sliced(3);
        while (path.startsWith('/'))
            path = path.sliced(1);
        group = literalName(path);
        // The first "0::" line settles the group, and false ends the scan.
        return false;
    });
    return group;
}

Identity identify(QStringView path)
{
    Identity out;
    const qsizetype slash = path.lastIndexOf(u'/');
    const QStringView last = slash < 0 ? path : path.sliced(slash + 1);
    const QStringView parent = slash < 0 ? QStringView() : path.first(slash);
    // Without a slash lastIndexOf() gives -1, so the slice starts at 0 and takes the whole parent,
    // which may be empty.
    const QStringView parentLast = parent.sliced(parent.lastIndexOf(u'/') + 1);

    // Containers of the systemd driver: podman, docker, containerd, cri-o.
    if (containerScope(last, u"libpod-", QStringLiteral("podman"), out) ||
        containerScope(last, u"docker-", QStringLiteral("docker"), out) ||
        containerScope(last, u"cri-containerd-", QStringLiteral("containerd"), out) ||
        containerScope(last, u"crio-", QStringLiteral("cri-o"), out))
        return out;
    // Kubernetes pods: "kubepods-burstable-pod<uid>.slice" (systemd driver),
    // "pod<uid>" below "kubepods" (cgroupfs driver).
    if ((last.startsWith(u"kubepods-") && last.endsWith(u".slice") && last.contains(u"-pod")) ||
        (last.startsWith(u"pod") && path.startsWith(u"kubepods"))) {
        // Pods are told before the suffix rules because the systemd driver's names also end in
        // ".slice". "kubepods-burstable.slice" has no "-pod" in it and stays a slice.
        out.kind = GroupKind::Pod;
        return out;
    }
    // A container of the cgroupfs driver: its id alone, below docker, a
    // pod, or libpod_parent.
    if (last.size() == 64 && isHex(last)) {
        out.kind = GroupKind::Container;
        // Any other parent, a pod's group among them, leaves the runtime empty.
        if (parentLast == u"docker")
            out.runtime = QStringLiteral("docker");
        else if (parentLast.startsWith(u"libpod"))
            out.runtime = QStringLiteral("podman");
        out.containerId = last.first(12).toString();
        return out;
    }
    // A name with none of these endings keeps the default, GroupKind::Group.
    if (last.endsWith(u".slice"))
        out.kind = GroupKind::Slice;
    else if (last.endsWith(u".service"))
        out.kind = GroupKind::Service;
    else if (last.endsWith(u".scope"))
        out.kind = GroupKind::Scope;
    return out;
}

} // namespace metrics::cgroup
