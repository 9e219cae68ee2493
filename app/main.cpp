#include "app/log.h"
#include "app/openfilelimit.h"
#include "app/options.h"
#include "app/run.h"
#include "collect/icollector.h"

#include <QCoreApplication>
#include <QLoggingCategory>

int main(int argc, char** argv)
{
    // Qt's own event dispatcher rather than glib's: it adds and removes a
    // socket's write notifier in constant time, which at a thousand clients
    // is a tenth of the agent's CPU. Nothing here needs a glib main loop.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication application(argc, argv);
    // A plain ws:// service needs no plugin. Every WebSocket asks for Qt's
    // default TLS configuration, and finding the TLS plugins loads OpenSSL:
    // some 5 MB resident that is never used. With no plugin path there is no
    // TLS backend, and Qt's warnings about that, once per client, say nothing.
    QCoreApplication::setLibraryPaths({});
    QLoggingCategory::setFilterRules(QStringLiteral("qt.network.ssl.warning=false"));
    QCoreApplication::setApplicationName(QStringLiteral("Telmora Vistrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral("9.0-0 beta"));

    const RunOptions options = app::parseOptions(QCoreApplication::arguments());
    app::log::install(options.console, options.verbose, options.logFile);
    app::raiseOpenFileLimit();
    return app::run(options, &collect::ICollector::create);
}
