/*
 * Asks macOS about the calling process, for the metrics a scrape renders. Each query fills its own
 * figures only when it succeeds, so one failure leaves the rest usable. Open descriptors are
 * counted apart from these, through a kernel listing fetched in two calls.
 */
#include "app/processfigures.h"
#include "broadcast/openfilelimit.h"

#include <QByteArray>

#include <libproc.h>
#include <mach/mach.h>
#include <sys/proc_info.h>
#include <sys/resource.h>
#include <unistd.h>

namespace app {

metrics::prometheus::ProcessFigures ownProcessFigures()
{
    metrics::prometheus::ProcessFigures figures;
    const qint64 limit = broadcast::openFileLimit();
    // A negative limit would wrap to a huge quint64, so maxFds is then left as constructed.
    if (limit >= 0)
        figures.maxFds = quint64(limit);

    struct rusage usage = {};
    // User and system time together: 1 s + 2 s and 600000 + 700000 microseconds give 4.3.
    if (::getrusage(RUSAGE_SELF, &usage) == 0)
        figures.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;

    mach_task_basic_info_data_t task = {};
    // Goes in as the capacity of task, in natural_t units rather than bytes.
    mach_msg_type_number_t count = MACH_TASK_BASIC_INFO_COUNT;
    if (::task_info(mach_task_self(), MACH_TASK_BASIC_INFO, reinterpret_cast<task_info_t>(&task),
                    &count) == KERN_SUCCESS) {
        figures.residentBytes = quint64(task.resident_size);
        figures.virtualBytes = quint64(task.virtual_size);
    }

    const pid_t self = ::getpid();
    struct proc_bsdinfo bsd = {};
    // The call returns the bytes it filled; anything but the whole struct is ignored.
    if (::proc_pidinfo(self, PROC_PIDTBSDINFO, 0, &bsd, sizeof bsd) == int(sizeof bsd))
        figures.startTimeSeconds = double(bsd.pbi_start_tvsec) + double(bsd.pbi_start_tvusec) / 1e6;
    return figures;
}

std::optional<quint64> listOpenDescriptors()
{
    const pid_t self = ::getpid();
    // With no buffer, the size the listing of descriptors needs.
    const int listed = ::proc_pidinfo(self, PROC_PIDLISTFDS, 0, nullptr, 0);
    if (listed <= 0)
        return std::nullopt;
    QByteArray buffer(listed, '\0');
    const int used = ::proc_pidinfo(self, PROC_PIDLISTFDS, 0, buffer.data(), listed);
    if (used < 0)
        return std::nullopt;
    // Bytes filled, not the size asked for: 80 bytes of 8-byte entries are 10 descriptors.
    return quint64(used) / sizeof(struct proc_fdinfo);
}

} // namespace app
