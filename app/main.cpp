#include "app/log.h"
#include "app/options.h"
#include "app/vistrel.h"
#include "collect/icollector.h"

#include <QCoreApplication>
#include <QDebug>

#include <exception>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Telmora Vistrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral("9.0-0 beta"));

    const RunOptions options = app::parseOptions(QCoreApplication::arguments());
    app::log::install(options.console, options.verbose, options.logFile);

    int status = 0;
    try {
        app::Vistrel vistrel(options, collect::ICollector::create(), nullptr);
        status = vistrel.start() ? QCoreApplication::exec() : 2;
    } catch (const std::exception& error) {
        qCritical().noquote().nospace() << "Runtime error: " << error.what() << ", exiting...";
        status = 2;
    }
    return status;
}
