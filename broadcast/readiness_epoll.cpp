/*
 * Implements the readiness queue with epoll, carrying the watcher's pointer in each registration
 * so that a report leads straight back to it.
 */
#include "broadcast/readiness.h"

#include <cerrno>
#include <sys/epoll.h>

namespace broadcast {

int ReadinessSet::openQueue()
{
    return ::epoll_create1(EPOLL_CLOEXEC);
}

bool ReadinessSet::change(const Watch& watch, bool read, bool write)
{
    epoll_event event{};
    event.events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
    // The kernel hands this pointer back as it is, so the watcher must outlive its registration.
    event.data.ptr = watch.watcher;
    const int fd = int(watch.descriptor);
    if (!read && !write)
        return ::epoll_ctl(queue, EPOLL_CTL_DEL, fd, &event) == 0;
    // `registered` still holds the state before this change: adding a known descriptor or
    // modifying an unknown one fails.
    return ::epoll_ctl(queue, watch.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) == 0;
}

int ReadinessSet::takeReady(Event* events, int capacity)
{
    epoll_event ready[kEventsPerTurn];
    int count = 0;
    do {
        // A timeout of 0 returns at once, even with nothing ready.
        count = ::epoll_wait(queue, ready, qMin(capacity, kEventsPerTurn), 0);
    } while (count < 0 && errno == EINTR);
    for (int i = 0; i < count; ++i) {
        // A hang-up or an error is news to whichever side is watched: the
        // next read or write finds out what it is.
        const bool broken = ready[i].events & (EPOLLHUP | EPOLLERR);
        events[i] = Event{static_cast<ReadyWatcher*>(ready[i].data.ptr),
                          broken || (ready[i].events & EPOLLIN) != 0,
                          broken || (ready[i].events & EPOLLOUT) != 0};
    }
    // A failed wait gives -1, reported as no events.
    return qMax(count, 0);
}

} // namespace broadcast
