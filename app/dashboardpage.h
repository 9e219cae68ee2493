#pragma once

#include <QByteArray>

namespace app {

// The dashboard, compiled in from web/, with the header fields it is served
// with.
struct DashboardPage
{
    QByteArray html; // empty when the build lacks it
    QByteArray fields;
};

// The page and its fields; logs a warning when the build lacks it.
DashboardPage dashboardPage();

// A Content-Security-Policy for the page: its own inline styles and scripts
// run, named by their digests, it may talk to the agent it came from over
// its WebSocket, and it may load nothing else nor be framed anywhere.
QByteArray contentSecurityPolicy(const QByteArray& html);

} // namespace app
