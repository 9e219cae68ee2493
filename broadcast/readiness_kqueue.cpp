#include "broadcast/readiness.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/event.h>
#include <sys/time.h>
#include <sys/types.h>

namespace broadcast {

int ReadinessSet::openQueue()
{
    const int queue = ::kqueue();
    if (queue >= 0)
        ::fcntl(queue, F_SETFD, FD_CLOEXEC);
    return queue;
}

bool ReadinessSet::change(const Watch& watch, bool read, bool write)
{
    // Each side is a filter of its own, added or deleted as it changes.
    struct kevent changes[2];
    int count = 0;
    const uintptr_t fd = uintptr_t(watch.descriptor);
    const bool wasRead = watch.registered && watch.read;
    const bool wasWrite = watch.registered && watch.write;
    if (read != wasRead) {
        EV_SET(&changes[count++], fd, EVFILT_READ, read ? EV_ADD | EV_ENABLE : EV_DELETE, 0, 0,
               watch.watcher);
    }
    if (write != wasWrite) {
        EV_SET(&changes[count++], fd, EVFILT_WRITE, write ? EV_ADD | EV_ENABLE : EV_DELETE, 0, 0,
               watch.watcher);
    }
    if (count == 0)
        return true;
    int result = 0;
    do {
        result = ::kevent(queue, changes, count, nullptr, 0, nullptr);
    } while (result < 0 && errno == EINTR);
    return result == 0;
}

int ReadinessSet::takeReady(Event* events, int capacity)
{
    struct kevent ready[kEventsPerTurn];
    const timespec now{0, 0};
    int count = 0;
    do {
        count = ::kevent(queue, nullptr, 0, ready, qMin(capacity, kEventsPerTurn), &now);
    } while (count < 0 && errno == EINTR);
    for (int i = 0; i < count; ++i) {
        // The end of the stream or an error comes with the filter watched;
        // the next read or write finds out what it is.
        const bool broken = ready[i].flags & (EV_EOF | EV_ERROR);
        events[i] = Event{static_cast<ReadyWatcher*>(ready[i].udata),
                          broken || ready[i].filter == EVFILT_READ,
                          broken || ready[i].filter == EVFILT_WRITE};
    }
    return qMax(count, 0);
}

} // namespace broadcast
