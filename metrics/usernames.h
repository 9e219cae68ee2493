#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>

namespace metrics {

// The user names of a passwd file (etc/passwd) by user id; the first line
// of an id wins, as it does for the system's own look-up.
QHash<uint, QString> parseUserNames(QByteArrayView passwd);

} // namespace metrics
