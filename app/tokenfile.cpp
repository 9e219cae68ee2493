#include "app/tokenfile.h"

#include "broadcast/accesspolicy.h"
#include "metrics/visiblenames.h"

#include <QFile>
#include <QFileInfo>

namespace app {

namespace {

constexpr qsizetype kMaxTokenBytes = broadcast::AccessPolicy::kMaxTokenBytes;
// The first line is read this far, blanks around the token and its end
// included; the rest of a longer one is not read.
constexpr qint64 kMaxLineBytes = kMaxTokenBytes + 4096;

// C0 (a tab too), DEL, and C1 as UTF-8 (U+0085, the next line): none is
// something a person types, and a request field holds none but the tab.
bool holdsControl(const QByteArray& token)
{
    return metrics::holdsControl(QString::fromUtf8(token));
}

} // namespace

TokenFileResult readTokenFile(const QString& path)
{
    TokenFileResult result;
    const QString named = QStringLiteral("--token-file ") + metrics::withVisibleControls(path);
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
    const QByteArray line = file.readLine(kMaxLineBytes);
    const bool cut = !line.endsWith('\n') && !file.atEnd();
    const QByteArray token = line.trimmed();
    if (token.isEmpty()) {
        result.error = named + QStringLiteral(" holds no token on its first line");
        return result;
    }
    // Such a token would be cut short on its way, or refused, and match nothing.
    if (token.size() > kMaxTokenBytes || cut) {
        result.error = named + QStringLiteral(" holds a token longer than %1 bytes, more than "
                                              "a request can carry")
                                   .arg(kMaxTokenBytes);
        return result;
    }
    if (holdsControl(token)) {
        result.error = named + QStringLiteral(" holds a token with a control character, "
                                              "which no request field can carry");
        return result;
    }
    result.token = token;
    return result;
}

} // namespace app
