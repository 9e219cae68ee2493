#include "app/dashboardpage.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QRegularExpression>

namespace app {

namespace {

// The sources a policy names for the text of each inline element, as the
// browser hashes it: after it has made every line end a line feed.
QByteArray inlineSources(const QByteArray& html, const QString& element)
{
    const QRegularExpression pattern(QStringLiteral("<%1(?:\\s[^>]*)?>(.*?)</%1\\s*>").arg(element),
                                     QRegularExpression::CaseInsensitiveOption |
                                         QRegularExpression::DotMatchesEverythingOption);
    QByteArray sources;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(QString::fromUtf8(html));
    while (matches.hasNext()) {
        QByteArray text = matches.next().captured(1).toUtf8();
        text.replace("\r\n", "\n").replace('\r', '\n');
        sources += " 'sha256-" +
                   QCryptographicHash::hash(text, QCryptographicHash::Sha256).toBase64() + "'";
    }
    return sources.isEmpty() ? QByteArray(" 'none'") : sources;
}

} // namespace

QByteArray contentSecurityPolicy(const QByteArray& html)
{
    // 'self' in connect-src covers ws: and wss: of the page's own host and port.
    return "default-src 'none'; script-src" + inlineSources(html, QStringLiteral("script")) +
           "; style-src" + inlineSources(html, QStringLiteral("style")) +
           "; connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
           "frame-ancestors 'none'";
}

DashboardPage dashboardPage()
{
    QFile page(QStringLiteral(":/web/index.html"));
    if (!page.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "The dashboard page is missing from this build";
        return {};
    }
    DashboardPage dashboard;
    dashboard.html = page.readAll();
    // Framed by no other page (X-Frame-Options for browsers that know no
    // frame-ancestors), and the address it was opened at, which may hold
    // the token, goes nowhere.
    dashboard.fields = "Content-Security-Policy: " + contentSecurityPolicy(dashboard.html) +
                       "\r\nX-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n";
    return dashboard;
}

} // namespace app
