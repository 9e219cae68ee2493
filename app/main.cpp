#include "app/log.h"
#include "app/options.h"
#include "app/run.h"
#include "broadcast/openfilelimit.h"
#include "collect/icollector.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    // Qt's own event dispatcher rather than glib's: it watches a thousand
    // client sockets for less, and nothing here needs a glib main loop.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Telmora Vistrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VISTREL_APP_VERSION));

    const RunOptions options = app::parseOptions(QCoreApplication::arguments());
    app::log::install(options.console, options.verbose, options.logFile);
    broadcast::raiseOpenFileLimit();
    return app::run(options, [&options] { return collect::ICollector::create(options.hostRoot); });
}
