#include "app/run.h"

#include "app/vistrel.h"

#include <QCoreApplication>
#include <QDebug>

#include <exception>
#include <utility>

namespace app {

int run(RunOptions options, const CollectorFactory& makeCollector)
{
    try {
        Vistrel vistrel(std::move(options), makeCollector(), nullptr);
        return vistrel.start() ? QCoreApplication::exec() : 2;
    } catch (const std::exception& error) {
        // The sampler is gone by now; only the reason is left to tell.
        qCritical().noquote().nospace() << "Runtime error: " << error.what() << ", exiting...";
    }
    return 2;
}

} // namespace app
