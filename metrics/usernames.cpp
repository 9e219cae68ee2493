/*
 * Builds the look-up from user id to name in one pass over the text, skipping lines it cannot use.
 */
#include "metrics/usernames.h"

#include "metrics/visiblenames.h"

namespace metrics {

QHash<uint, QString> parseUserNames(QByteArrayView passwd)
{
    QHash<uint, QString> names;
    while (!passwd.isEmpty()) {
        const qsizetype end = passwd.indexOf('\n');
        const QByteArrayView line = end < 0 ? passwd : passwd.first(end);
        passwd = end < 0 ? QByteArrayView() : passwd.sliced(end + 1);
        // name:password:uid:gid:...
        const qsizetype first = line.indexOf(':');
        const qsizetype second = first < 0 ? -1 : line.indexOf(':', first + 1);
        const qsizetype third = second < 0 ? -1 : line.indexOf(':', second + 1);
        // Drops empty names and lines with fewer than three colons; an empty line has first at -1,
        // so front() is not reached.
        if (first <= 0 || third < 0 || line.front() == '#')
            continue;
        const QByteArrayView id = line.sliced(second + 1, third - second - 1);
        bool ok = false;
        // An empty or signed id leaves ok false, so its 0 is never taken for root's.
        const uint uid =
            id.isEmpty() || id.front() == '-' || id.front() == '+' ? 0 : id.toUInt(&ok);
        if (ok && !names.contains(uid))
            names.insert(uid, visibleName(line.first(first)));
    }
    return names;
}

} // namespace metrics
