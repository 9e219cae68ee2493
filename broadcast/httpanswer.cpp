#include "broadcast/httpanswer.h"

#include <QDateTime>
#include <QLocale>

namespace broadcast::http {

namespace {

// The Date field changes once a second, and formatting it costs about as
// much as the rest of an answer but its body: it is made once a second.
// Answers are made on the connections' thread alone.
QByteArray httpDate()
{
    static qint64 second = -1;
    static QByteArray text;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != second) {
        second = now;
        text = QLocale::c()
                   .toString(QDateTime::fromSecsSinceEpoch(now).toUTC(),
                             QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"))
                   .toLatin1() +
               " GMT";
    }
    return text;
}

} // namespace

QByteArray answerHead(const QByteArray& status, const QByteArray& fields,
                      const QByteArray& serverName)
{
    QByteArray head;
    head.reserve(160 + status.size() + fields.size() + serverName.size());
    head += "HTTP/1.1 " + status + "\r\n" + fields;
    head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nDate: " + httpDate() +
            "\r\nServer: " + serverName + "\r\n\r\n";
    return head;
}

} // namespace broadcast::http
