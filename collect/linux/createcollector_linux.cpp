/*
 * Builds the Linux collector, either for this machine when no host root is given or for the host
 * mounted there, logging any PID namespace warning first.
 */
#include "collect/hostroot.h"
#include "collect/linux/linuxcollector.h"

#include <QDebug>

namespace collect {

std::unique_ptr<ICollector> ICollector::create(const QString& hostRoot)
{
    if (hostRoot.isEmpty())
        return std::make_unique<LinuxCollector>();
    const QString warning = pidNamespaceWarning(hostRoot);
    if (!warning.isEmpty())
        qWarning().noquote() << warning;
    return std::make_unique<LinuxCollector>(LinuxCollector::HostRoot{hostRoot, systemMountProbe()});
}

bool ICollector::watchesHostRoots()
{
    return true;
}

} // namespace collect
