#include "app/log.h"
#include "app/options.h"
#include "app/run.h"
#include "broadcast/openfilelimit.h"
#include "collect/icollector.h"

#include <QCoreApplication>

#include <utility>

int main(int argc, char** argv)
{
    // Qt's own event dispatcher rather than glib's: it watches a thousand
    // client sockets for less, and nothing here needs a glib main loop.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Telmora Vistrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VISTREL_APP_VERSION));

    RunOptions options = app::parseOptions(QCoreApplication::arguments());
    app::log::install(options.console, options.verbose, options.logFile);
    broadcast::raiseOpenFileLimit();
    // Handed over whole: the token in it ends in the access policy's digest.
    const QString hostRoot = options.hostRoot;
    return app::run(std::move(options),
                    [&hostRoot] { return collect::ICollector::create(hostRoot); });
}
