/*
 * Keeps a kernel queue of watched descriptors and passes its reports on to their watchers. A
 * single notifier on the queue runs dispatch, which takes a batch and calls ready for each entry.
 * `dispatching` points at that batch meanwhile, so remove can be called from within ready.
 */
#include "broadcast/readiness.h"

#include <QSocketNotifier>

#include <unistd.h>

namespace broadcast {

ReadinessSet::ReadinessSet(QObject* parent) : QObject(parent), queue(openQueue())
{
    if (queue < 0)
        return;
    notifier = new QSocketNotifier(queue, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &ReadinessSet::dispatch);
}

ReadinessSet::~ReadinessSet()
{
    // Goes before the queue is closed, so that the event loop never watches a closed descriptor.
    delete notifier;
    if (queue >= 0)
        ::close(queue);
}

bool ReadinessSet::update(Watch& watch, bool read, bool write)
{
    if (watch.registered && watch.read == read && watch.write == write)
        return true;
    if (!watch.registered && !read && !write)
        return true;
    if (queue < 0 || !change(watch, read, write))
        return false;
    // Recorded only after the system agreed, so a refused change is tried again on the next call.
    watch.read = read;
    watch.write = write;
    watch.registered = read || write;
    return true;
}

void ReadinessSet::remove(Watch& watch)
{
    update(watch, false, false);
    for (int i = 0; i < dispatchCount; ++i) {
        if (dispatching[i].watcher == watch.watcher)
            dispatching[i].watcher = nullptr;
    }
}

void ReadinessSet::dispatch()
{
    Event events[kEventsPerTurn];
    const int count = takeReady(events, kEventsPerTurn);
    // A watcher that goes while this turn's reports are handed out takes
    // its own with it.
    dispatching = events;
    dispatchCount = count;
    for (int i = 0; i < count; ++i) {
        // Null when remove was called for it earlier in this loop.
        if (ReadyWatcher* watcher = events[i].watcher)
            watcher->ready(events[i].readable, events[i].writable);
    }
    dispatching = nullptr;
    dispatchCount = 0;
}

} // namespace broadcast
